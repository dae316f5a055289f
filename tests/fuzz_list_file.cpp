// The list file: any bytes are taken as items or refused with the item at fault; what is taken
// reads back the same when written again with NUL bytes, and no item has an empty path.
#include "fuzz_support.h"
#include "table_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<table_item> items;
    std::string fault;
    if (!parse_table_list(text, "web.list", &items, &fault)) {
        fuzz_check(fault.compare(0, 20, "list file web.list: ") == 0, "a refusal names the file");
        return 0;
    }
    std::string written;
    for (const table_item &item : items) {
        fuzz_check(!item.file.empty(), "an item has a path");
        written += item.file + '\0' + item.path + '\0';
    }
    if (text.find('\0') != std::string::npos || text.empty()) {
        fuzz_check(written == text, "the items are the text");
    }
    std::vector<table_item> again;
    fuzz_check(parse_table_list(written, "web.list", &again, &fault), "written again, taken");
    fuzz_check(again.size() == items.size(), "the same count");
    for (size_t i = 0; i < items.size(); ++i) {
        fuzz_check(again[i].file == items[i].file && again[i].path == items[i].path, "the same");
    }
    return 0;
}
