#include "platform/Plataforma.h"

#include <glibmm/fileutils.h>
#include <glibmm/miscutils.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

// The descriptors the launcher was given at its start, and whether they were
// noted at all. Process-wide by nature: they belong to the process.
std::set<int> descriptoresHeredados;
bool descriptoresAnotados = false;

// The open descriptors of this process, read from /proc/self/fd.
std::set<int> descriptoresAbiertos()
{
    std::set<int> abiertos;
    DIR* carpeta = opendir("/proc/self/fd");
    if (carpeta == nullptr)
        return abiertos;
    const int propio = dirfd(carpeta);
    while (const dirent* entrada = readdir(carpeta)) {
        char* fin = nullptr;
        const long numero = std::strtol(entrada->d_name, &fin, 10);
        if (fin != entrada->d_name && *fin == '\0' && numero != propio)
            abiertos.insert(static_cast<int>(numero));
    }
    closedir(carpeta);
    return abiertos;
}

} // namespace

std::string Plataforma::directorioEjecutable()
{
    std::vector<char> ruta(PATH_MAX + 1);
    const ssize_t leidos = readlink("/proc/self/exe", ruta.data(), ruta.size() - 1);
    if (leidos <= 0)
        return std::string();
    return Glib::path_get_dirname(std::string(ruta.data(), static_cast<size_t>(leidos)));
}

std::string Plataforma::directorioInstalacion()
{
    const std::string carpeta = directorioEjecutable();
    if (carpeta.empty())
        return carpeta;
    const std::string nombre = Glib::path_get_basename(carpeta);
    if (nombre == "bin" || nombre == "lib")
        return Glib::path_get_dirname(carpeta);
    return carpeta;
}

std::string Plataforma::buscarPrograma(const std::string& nombre)
{
    // Like the Windows program search, a program beside the launcher wins over PATH.
    const std::string carpeta = directorioEjecutable();
    if (!carpeta.empty()) {
        const std::string junto = Glib::build_filename(carpeta, nombre);
        if (Glib::file_test(junto, Glib::FILE_TEST_IS_EXECUTABLE)
            && !Glib::file_test(junto, Glib::FILE_TEST_IS_DIR))
            return junto;
    }
    return Glib::find_program_in_path(nombre);
}

void Plataforma::anotarDescriptoresHeredados()
{
    descriptoresHeredados = descriptoresAbiertos();
    descriptoresAnotados = true;
}

void Plataforma::reemplazarProceso(const std::string& ruta, char** argv)
{
    if (ruta.empty())
        return;
    // Whatever the libraries opened without close-on-exec (the update
    // server's connection kept for the next file, the database, the X
    // connection) closes with the exec; should the exec fail, the launcher
    // still has them. Without a note, only the standard three were given.
    const std::set<int> heredados =
        descriptoresAnotados ? descriptoresHeredados : std::set<int>{0, 1, 2};
    for (const int descriptor : descriptoresAbiertos()) {
        if (heredados.count(descriptor) != 0)
            continue;
        const int marcas = fcntl(descriptor, F_GETFD);
        if (marcas >= 0)
            fcntl(descriptor, F_SETFD, marcas | FD_CLOEXEC);
    }
    execv(ruta.c_str(), argv);
}

bool Plataforma::sistemaFicheros(const std::string& ruta, SistemaFicheros& sistema)
{
    std::string carpeta = ruta;
    struct stat estado {};
    while (stat(carpeta.c_str(), &estado) != 0) {
        const std::string padre = Glib::path_get_dirname(carpeta);
        if (padre == carpeta)
            return false;
        carpeta = padre;
    }
    struct statvfs disco {};
    if (statvfs(carpeta.c_str(), &disco) != 0)
        return false;
    sistema.carpeta = S_ISDIR(estado.st_mode) ? carpeta : Glib::path_get_dirname(carpeta);
    sistema.dispositivo = static_cast<unsigned long long>(estado.st_dev);
    sistema.bloque = disco.f_frsize > 0 ? disco.f_frsize : 1;
    sistema.libres = static_cast<unsigned long long>(disco.f_bavail) * sistema.bloque;
    return true;
}

int Plataforma::abrirCarpetaDebajo(int raiz, const std::string& relativa)
{
    const std::string ruta = relativa.empty() ? "." : relativa;
    open_how como {};
    como.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    como.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd;
    do {
        fd = static_cast<int>(syscall(SYS_openat2, raiz, ruta.c_str(), &como, sizeof como));
    } while (fd < 0 && errno == EAGAIN);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return fd;
    // A kernel (or a sandbox) without openat2: one folder at a time, no link
    // followed at all. Stricter than needed, never looser.
    fd = fcntl(raiz, F_DUPFD_CLOEXEC, 0);
    std::size_t inicio = 0;
    while (fd >= 0 && inicio < ruta.size()) {
        std::size_t fin = ruta.find('/', inicio);
        if (fin == std::string::npos)
            fin = ruta.size();
        const std::string parte = ruta.substr(inicio, fin - inicio);
        inicio = fin + 1;
        if (parte.empty() || parte == ".")
            continue;
        int siguiente = -1;
        if (parte == "..")
            errno = EXDEV;
        else
            siguiente = openat(fd, parte.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        close(fd);
        fd = siguiente;
        errno = error;
    }
    return fd;
}
