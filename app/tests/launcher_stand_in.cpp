// Stands in for the application's library in the launcher's tests: it writes
// what it was started with to the file TESSARON_STAND_IN_RECORD names (each
// argument, then the libraries' settings, every entry ended by a zero byte)
// and ends with status 7. Built once more without its entry point, and once
// calling a function no library defines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#ifdef TESSARON_STAND_IN_WITHOUT_ENTRY
#define tessaron_main tessaron_other
#endif

#ifdef TESSARON_STAND_IN_UNRESOLVED
extern "C" int tessaron_defined_nowhere();
#endif

extern "C" __attribute__((visibility("default"))) int tessaron_main(int argc, char **argv) {
    const char *record = std::getenv("TESSARON_STAND_IN_RECORD");
    if (!record) return 3;
#ifdef TESSARON_STAND_IN_UNRESOLVED
    if (std::getenv("TESSARON_STAND_IN_NEVER_SET")) return tessaron_defined_nowhere();
#endif
    std::FILE *file = std::fopen(record, "wb");
    if (!file) return 4;
    for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, file);
    for (const char *name : {"OMP_THREAD_LIMIT", "OMP_WAIT_POLICY", "OPENBLAS_NUM_THREADS", "QT_MEDIA_BACKEND"}) {
        const char *value = std::getenv(name);
        std::fprintf(file, "%s=%s", name, value ? value : "(unset)");
        std::fputc(0, file);
    }
    std::fclose(file);
    return 7;
}
