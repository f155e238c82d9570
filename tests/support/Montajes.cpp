/*
 * Runs mount commands through the shell for one test and records in puntos each mount point whose
 * command exited 0, so that deshacer can unmount them newest first. Each new mount goes through
 * montar. The read-only remount does not, since it adds no mount point. A failure returns false
 * without throwing, and mounts already made stay recorded for later undoing.
 */
#include "support/Montajes.h"

#include "support/ConductorActualizacion.h"
#include "support/EntornoPruebas.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using EntornoPruebas::ejecutar;

namespace {

// Every path is passed through this before it is pasted into a shell command line.
std::string comillas(const std::string& texto) { return ConductorActualizacion::comillas(texto); }

} // namespace

bool Montajes::tmpfs(const std::string& carpeta, const std::string& tamano)
{
    // The mount target must exist. This overload throws filesystem_error if it cannot create it.
    fs::create_directories(carpeta);
    return montar("mount -t tmpfs -o size=" + tamano + " tmpfs " + comillas(carpeta), carpeta);
}

bool Montajes::soloLectura(const std::string& carpeta, const std::string& vista,
                           const std::vector<std::string>& huecos)
{
    fs::create_directories(vista);
    // Order matters. The writable view is bound first, while the folder is still writable. Then
    // the folder is bound onto itself, so that it becomes a mount of its own whose flags can
    // change. Only then is it remounted read-only.
    if (!montar("mount --bind " + comillas(carpeta) + " " + comillas(vista), vista)
        || !montar("mount --bind " + comillas(carpeta) + " " + comillas(carpeta), carpeta)
        || ejecutar("mount -o remount,bind,ro " + comillas(carpeta) + " 2>/dev/null") != 0)
        return false;
    for (const std::string& hueco : huecos) {
        const std::string destino = carpeta + "/" + hueco;
        // For example, hueco "logs" binds vista/logs over carpeta/logs, which puts a writable tree
        // on top of the read-only one.
        if (!montar("mount --bind " + comillas(vista + "/" + hueco) + " " + comillas(destino),
                    destino))
            return false;
    }
    // Root writes through permissions; only a read-only mount stops it.
    const std::string sonda = carpeta + "/.sonda-solo-lectura";
    // Creating a file here should fail with EROFS. If it succeeds, the remount did not take
    // effect, so the probe file is removed and the call reports false.
    const int fd = open(sonda.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) {
        close(fd);
        std::remove(sonda.c_str());
        return false;
    }
    // Any other error, such as EACCES, also counts as false.
    return errno == EROFS;
}

void Montajes::deshacer()
{
    // The hueco mounts sit on top of the earlier ones. Unmounting in reverse order frees the upper
    // mounts first, so a lower mount is not still busy when its turn comes.
    for (auto it = puntos.rbegin(); it != puntos.rend(); ++it) {
        // If the plain unmount fails, a lazy unmount detaches the point even while it is busy.
        if (ejecutar("umount " + comillas(*it) + " 2>/dev/null") != 0)
            ejecutar("umount -l " + comillas(*it) + " 2>/dev/null");
    }
    puntos.clear();
}

bool Montajes::montar(const std::string& orden, const std::string& punto)
{
    // Standard error is silenced. A nonzero exit leaves the point unrecorded.
    if (ejecutar(orden + " 2>/dev/null") != 0)
        return false;
    puntos.push_back(punto);
    return true;
}
