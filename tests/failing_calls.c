/* Preloaded into carray by the tests to make one system call fail for real, as a file system
 * that refuses locks (FAIL_FLOCK) or an append-only file (FAIL_FTRUNCATE) would, or to hold a
 * run back before it takes its lock (WAIT_BEFORE_FLOCK) or while it checks a killed run's text
 * (WAIT_IN_HEAL) until the test lets it go, or to stand for a file system without user extended
 * attributes (NO_USER_ATTRIBUTES), or to hold a run back just before it makes a folder
 * (WAIT_BEFORE_MKDIR), as a racing user who makes it first would need. */
#define _GNU_SOURCE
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

#if defined(WAIT_BEFORE_FLOCK)
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

/* Waits until the file that CARRAY_TEST_GO names exists, then locks. */
int flock(int descriptor, int operation) {
    const char *go = getenv("CARRAY_TEST_GO");
    int (*real_flock)(int, int);
    while (go != NULL && access(go, F_OK) != 0) {
        usleep(1000);
    }
    *(void **)&real_flock = dlsym(RTLD_NEXT, "flock");
    return real_flock(descriptor, operation);
}
#endif

#if defined(WAIT_IN_HEAL)
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

/* The heal positions its read of the file at the killed run's text, and only the heal does:
 * says so by making the file that CARRAY_TEST_REACHED names, then waits until the file that
 * CARRAY_TEST_GO names exists. */
static void hold_in_heal(void) {
    const char *reached = getenv("CARRAY_TEST_REACHED");
    const char *go = getenv("CARRAY_TEST_GO");
    if (reached != NULL) {
        close(open(reached, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
    while (go != NULL && access(go, F_OK) != 0) {
        usleep(1000);
    }
}

/* Without <stdio.h>, whose large-file names would turn fseeko into fseeko64: both are the
 * same call here, with a 64-bit offset. */
int fseeko64(void *stream, long long offset, int whence) {
    int (*real_fseeko64)(void *, long long, int);
    hold_in_heal();
    *(void **)&real_fseeko64 = dlsym(RTLD_NEXT, "fseeko64");
    return real_fseeko64(stream, offset, whence);
}

int fseeko(void *stream, long long offset, int whence) {
    return fseeko64(stream, offset, whence);
}
#endif

#if defined(NO_USER_ATTRIBUTES)
/* A file system that keeps no user extended attributes, as some tmpfs and NFS setups. */
int fsetxattr(int descriptor, const char *name, const void *value, size_t size, int flags) {
    (void)descriptor;
    (void)name;
    (void)value;
    (void)size;
    (void)flags;
    errno = ENOTSUP;
    return -1;
}

ssize_t fgetxattr(int descriptor, const char *name, void *value, size_t size) {
    (void)descriptor;
    (void)name;
    (void)value;
    (void)size;
    errno = ENOTSUP;
    return -1;
}

int fremovexattr(int descriptor, const char *name) {
    (void)descriptor;
    (void)name;
    errno = ENOTSUP;
    return -1;
}
#endif

#if defined(WAIT_BEFORE_MKDIR)
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Before the folder that CARRAY_TEST_HELD names is made: says so by making the file that
 * CARRAY_TEST_REACHED names, then waits until the file that CARRAY_TEST_GO names exists. */
int mkdir(const char *path, mode_t mode) {
    const char *held = getenv("CARRAY_TEST_HELD");
    const char *reached = getenv("CARRAY_TEST_REACHED");
    const char *go = getenv("CARRAY_TEST_GO");
    int (*real_mkdir)(const char *, mode_t);
    if (held != NULL && strcmp(path, held) == 0) {
        if (reached != NULL) {
            close(open(reached, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        }
        while (go != NULL && access(go, F_OK) != 0) {
            usleep(1000);
        }
    }
    *(void **)&real_mkdir = dlsym(RTLD_NEXT, "mkdir");
    return real_mkdir(path, mode);
}
#endif
