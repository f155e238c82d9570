/*
 * Records which files in the given folders, not their subfolders, are opened or read, using
 * inotify. The constructor opens one nonblocking descriptor and adds an open-and-access watch per
 * folder. leidos drains the queued events, maps each watch back to its folder and accumulates the
 * paths in a sorted set, so results build up across calls.
 */
#include "support/LecturasFicheros.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

LecturasFicheros::LecturasFicheros(const std::vector<std::string>& rutas)
    : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    vigiladas = fd >= 0;
    for (const std::string& ruta : rutas) {
        const int vigilancia = fd >= 0 ? inotify_add_watch(fd, ruta.c_str(), IN_OPEN | IN_ACCESS) : -1;
        // A folder that cannot be watched clears vigiladas, but the other folders stay watched.
        if (vigilancia < 0)
            vigiladas = false;
        else
            carpetas.emplace_back(vigilancia, ruta);
    }
}

LecturasFicheros::~LecturasFicheros()
{
    if (fd >= 0)
        close(fd);
}

std::vector<std::string> LecturasFicheros::leidos()
{
    // Aligned as the kernel writes its events.
    alignas(inotify_event) char bloque[64 * 1024];
    for (;;) {
        // The descriptor is nonblocking, so an empty queue ends the loop with -1; EINTR is
        // retried.
        const ssize_t leidos = fd >= 0 ? read(fd, bloque, sizeof bloque) : -1;
        if (leidos < 0 && errno == EINTR)
            continue;
        if (leidos <= 0)
            break;
        for (ssize_t pos = 0; pos < leidos;) {
            const auto* evento = reinterpret_cast<const inotify_event*>(bloque + pos);
            // Each event is a header followed by len bytes of padded name, so pos advances before
            // the skips below.
            pos += static_cast<ssize_t>(sizeof(inotify_event) + evento->len);
            // An event with len 0 concerns the watched folder itself, and IN_ISDIR marks a
            // subfolder; neither is recorded.
            if (evento->len == 0 || (evento->mask & IN_ISDIR) != 0)
                continue;
            for (const auto& [vigilancia, carpeta] : carpetas)
                if (vigilancia == evento->wd)
                    vistos.insert(carpeta + "/" + evento->name);
        }
    }
    return std::vector<std::string>(vistos.begin(), vistos.end());
}
