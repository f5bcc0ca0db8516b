// A host program without Qt: calls beginupgrade twice and prints each result
// and whether the host's text variable came back empty.
// Arguments: exeName appCode currentVersion currentRevision.
#include "UpGrade.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    for (int i = 0; i < 2; ++i) {
        const char* out = "left over";
        const int r = beginupgrade(argv[1], argv[2], "arg", "", "caller", argv[3], argv[4], &out, 1);
        std::printf("%d:%s\n", r, out == nullptr ? "null" : (*out ? "text" : "empty"));
    }
    return 0;
}
