// Stands in for the application in the tests: appends its argument vector to
// the file named by TARSENVIK_RECORD, one argument per line, ended by a line
// holding only "--end--", and the descriptors it was started with, as one
// line of numbers, to the file named by TARSENVIK_RECORD_FDS; then exits 0.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

// The open descriptors, less the one that reads them.
std::set<long> descriptores()
{
    std::set<long> abiertos;
    DIR* carpeta = opendir("/proc/self/fd");
    if (carpeta == nullptr)
        return abiertos;
    const int propio = dirfd(carpeta);
    while (const dirent* entrada = readdir(carpeta)) {
        char* fin = nullptr;
        const long numero = std::strtol(entrada->d_name, &fin, 10);
        if (fin != entrada->d_name && *fin == '\0' && numero != propio)
            abiertos.insert(numero);
    }
    closedir(carpeta);
    return abiertos;
}

} // namespace

int main(int argc, char** argv)
{
    // Read before anything here opens a file.
    const std::set<long> heredados = descriptores();
    const char* registro = std::getenv("TARSENVIK_RECORD");
    if (registro == nullptr)
        return 0;
    FILE* fichero = std::fopen(registro, "a");
    if (fichero == nullptr)
        return 1;
    for (int i = 0; i < argc; ++i)
        std::fprintf(fichero, "%s\n", argv[i]);
    std::fprintf(fichero, "--end--\n");
    std::fclose(fichero);

    const char* registroFds = std::getenv("TARSENVIK_RECORD_FDS");
    if (registroFds == nullptr)
        return 0;
    FILE* fds = std::fopen(registroFds, "a");
    if (fds == nullptr)
        return 1;
    const char* separador = "";
    for (const long descriptor : heredados) {
        std::fprintf(fds, "%s%ld", separador, descriptor);
        separador = " ";
    }
    std::fprintf(fds, "\n");
    std::fclose(fds);
    return 0;
}
