/*
 * Wraps flock on a folder opened read-only: intentar fails at once while another holds the lock,
 * tomar waits for it, and soltar releases it.
 */
#include "files/CerrojoCarpeta.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

// An empty path opens nothing, so ArranqueLauncher's default member is a lock that is never taken.
CerrojoCarpeta::CerrojoCarpeta(const std::string& ruta)
    : carpeta(ruta.empty() ? -1 : open(ruta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

bool CerrojoCarpeta::intentar() { return bloquear(LOCK_EX | LOCK_NB); }
bool CerrojoCarpeta::tomar() { return bloquear(LOCK_EX); }

void CerrojoCarpeta::soltar()
{
    // An unopened folder has nothing to release, and flock's own result is ignored.
    if (carpeta.valido())
        flock(carpeta.get(), LOCK_UN);
}

bool CerrojoCarpeta::bloquear(int operacion)
{
    if (!carpeta.valido())
        return false;
    int resultado;
    // A signal that arrives while waiting is no reason to stop waiting.
    do {
        resultado = flock(carpeta.get(), operacion);
    } while (resultado != 0 && errno == EINTR);
    return resultado == 0;
}
