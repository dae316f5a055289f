// Lists the files of the embedded site/ folder, then looks two of them up by path.
#include "carray/site.h"

#include <cstdio>

int main() {
    std::size_t count = 0;
    const carray_file *css = site_list("css", &count);
    std::printf("%zu files, %zu in css/ (%s)\n", site_count, count, css[0].path);
    for (std::size_t i = 0; i < site_count; ++i) {
        std::printf("%s %zu\n", site_files[i].path, site_files[i].size);
    }
    const carray_file *page = site_find("index.html");
    std::printf("index.html starts with %.15s, %s\n", reinterpret_cast<const char *>(page->data),
                site_find("missing.html") == nullptr ? "missing.html is absent" : "?");
    return 0;
}
