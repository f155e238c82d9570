/*
 * Replaces a file atomically and durably, and removes temporaries that an interrupted replacement
 * left behind. escribir makes a unique temporary beside the target, writes it, fsyncs it, closes
 * it, renames it over the target and then fsyncs the folder. It asks PasosInstalacion before
 * creating the temporary and again before renaming, so a test cut stops the write at either point.
 * limpiarTemporales matches entries by the launcher's prefix or by older launchers' fixed names,
 * and unlinks the ones that are not folders.
 */
#include "files/FicheroEntero.h"

#include "files/DescriptorFichero.h"
#include "files/PasosInstalacion.h"

#include <dirent.h>
#include <fcntl.h>
#include <glibmm/miscutils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

const char* const FicheroEntero::prefijoTemporal = ".tarsenvik-";

namespace {

std::string explicar(const std::string& ruta, int error)
{
    return ruta + ": " + std::strerror(error);
}

// Temporary names of launchers before this one: a settings or index write
// ("NAME.XXXXXX" from mkstemp), the file list and the journal.
bool temporalAntiguo(const std::string& nombre)
{
    // mkstemp appends six characters, so an older temporary is the base plus exactly six more:
    // "datosVersion1.dat.aB3xYz" matches, but "datosVersion1.dat.bak" does not.
    for (const char* base : {"datosVersion1.dat.", "indiceInstalacion.dat."}) {
        const std::size_t largo = std::strlen(base);
        if (nombre.size() == largo + 6 && nombre.compare(0, largo, base) == 0)
            return true;
    }
    return nombre == "XmlInstalacion.xml.nueva" || nombre == "XmlInstalacion.xml.sig.nueva"
           || nombre == "diarioInstalacion.txt.nuevo";
}

struct CierreCarpeta {
    void operator()(DIR* carpeta) const { closedir(carpeta); }
};

} // namespace

bool FicheroEntero::escribir(const std::string& ruta, const std::string& datos,
                             std::string* motivo)
{
    const std::string carpeta = Glib::path_get_dirname(ruta);
    std::string temporal = Glib::build_filename(
        carpeta, prefijoTemporal + Glib::path_get_basename(ruta) + "-XXXXXX");
    auto fallo = [&](const std::string& donde, int error) {
        if (motivo != nullptr)
            *motivo = explicar(donde, error);
        return false;
    };
    if (!PasosInstalacion::avanzar())
        return fallo(ruta, EINTR);
    // mkostemp rewrites the trailing XXXXXX in place, so temporal then holds the real name that
    // the rename and the unlink use. The file is created with mode 0600.
    DescriptorFichero fd(mkostemp(&temporal[0], O_CLOEXEC));
    if (!fd.valido())
        return fallo(temporal, errno);
    bool escrito = fd.escribirTodo(datos.data(), datos.size()) && fsync(fd.get()) == 0;
    // errno is saved at once, because the close below may overwrite it, and the first failure is
    // the one reported.
    int error = errno;
    if (!fd.cerrar() && escrito) {
        escrito = false;
        error = errno;
    }
    // The rename is a step of its own, so a test can cut after the data is durable but before it
    // replaces the target.
    if (escrito && !PasosInstalacion::avanzar()) {
        escrito = false;
        error = EINTR;
    }
    if (escrito && std::rename(temporal.c_str(), ruta.c_str()) != 0) {
        escrito = false;
        error = errno;
    }
    if (!escrito) {
        // A cut in a test is a kill: what a kill leaves stays for the next start.
        if (!PasosInstalacion::cortado())
            unlink(temporal.c_str());
        return fallo(temporal, error);
    }
    // The rename lasts only once its folder is synced.
    if (!DescriptorFichero::sincronizarCarpeta(carpeta))
        return fallo(carpeta, errno);
    return true;
}

void FicheroEntero::limpiarTemporales(const std::string& carpeta)
{
    const std::unique_ptr<DIR, CierreCarpeta> lista(opendir(carpeta.c_str()));
    if (!lista)
        return;
    const int fd = dirfd(lista.get());
    bool quitados = false;
    while (const dirent* entrada = readdir(lista.get())) {
        const std::string nombre = entrada->d_name;
        if (nombre.compare(0, std::strlen(prefijoTemporal), prefijoTemporal) != 0
            && !temporalAntiguo(nombre))
            continue;
        struct stat datos {};
        // Links are not followed, so a folder with a matching name is skipped, and a link is
        // removed as an entry, never its target.
        if (fstatat(fd, nombre.c_str(), &datos, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(datos.st_mode))
            continue;
        // A later failed unlink does not clear an earlier success, so the folder is synced if
        // anything at all was removed.
        quitados = unlinkat(fd, nombre.c_str(), 0) == 0 || quitados;
    }
    // fd comes from dirfd, so this syncs the removals in the folder itself; it is closed with the
    // DIR, not here.
    if (quitados)
        fsync(fd);
}
