// Lists the files of the embedded site/ folder, then looks two of them up by path.
#include "carray/site.h"

#include <cstdio>

int main() {
    std::size_t count = 0;
    const carray_file *css = site_list("css", &count);
    std::printf("%zu files, %zu in css/ (%s)\n", site_count, count, carray_file_path(css));
    for (std::size_t i = 0; i < site_count; ++i) {
        const carray_file *file = &site_files[i];
        std::printf("%s %zu\n", carray_file_path(file), carray_file_size(file));
    }
    const carray_file *page = site_find("index.html");
    std::printf("index.html starts with %.15s, %s\n",
                reinterpret_cast<const char *>(carray_file_data(page)),
                site_find("missing.html") == nullptr ? "missing.html is absent" : "?");
    return 0;
}
