#pragma once

#include "files/DescriptorFichero.h"

#include <string>

/// An advisory lock (flock) on a folder, held while the object lives or until
/// soltar(). The folder's descriptor is close-on-exec: the application that
/// replaces the launcher never inherits the lock.
class CerrojoCarpeta {
public:
    /// Opens the folder; a folder that cannot be opened gives a lock that
    /// every operation reports as not taken.
    explicit CerrojoCarpeta(const std::string& carpeta);

    /// False when the folder could not be opened: there is nothing to lock.
    bool abierto() const { return carpeta.valido(); }

    /// Exclusive, without waiting; false when another holds it.
    bool intentar();
    /// Exclusive, waiting as long as another holds it.
    bool tomar();
    void soltar();

private:
    bool bloquear(int operacion);

    DescriptorFichero carpeta;
};
