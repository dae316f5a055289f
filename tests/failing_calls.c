/* Preloaded into carray by the tests to make one system call fail for real, as a file system
 * that refuses locks (FAIL_FLOCK) or an append-only file (FAIL_FTRUNCATE) would. */
#include <errno.h>
#include <sys/types.h>

#if defined(FAIL_FLOCK)
int flock(int descriptor, int operation) {
    (void)descriptor;
    (void)operation;
    errno = ENOLCK;
    return -1;
}
#endif

#if defined(FAIL_FTRUNCATE)
int ftruncate(int descriptor, off_t length) {
    (void)descriptor;
    (void)length;
    errno = EPERM;
    return -1;
}

int ftruncate64(int descriptor, off_t length) {
    return ftruncate(descriptor, length);
}
#endif
