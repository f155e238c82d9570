#pragma once

#include <string>

/// What the file system shows of a regular file's content: its inode, size,
/// modification time and change time. A write changes the times, a
/// replacement the inode. The modification time can be set back by any
/// program (`touch -r`); the change time cannot, and moves with every write,
/// time set or rename. While they stay the same, a file the launcher has
/// checked need not be read again to know what it holds.
struct SelloFichero {
    unsigned long long inodo = 0;
    long long bytes = -1;  // negative: no regular file
    long long segundos = 0;
    long long nanosegundos = 0;
    long long cambioSegundos = 0;
    long long cambioNanosegundos = 0;

    /// The seal of the file at `ruta` (not followed if a link); none when
    /// it is missing or not a regular file.
    static SelloFichero deRuta(const std::string& ruta);
    /// The seal of the open file `fd`.
    static SelloFichero deDescriptor(int fd);

    bool valido() const { return bytes >= 0; }
    /// Inode, size and modification time: what a rename keeps. Enough for a
    /// file the launcher itself moved since it took the seal (the rename
    /// moves the change time), never for a file others may have touched.
    bool operator==(const SelloFichero& otro) const
    {
        return inodo == otro.inodo && bytes == otro.bytes && segundos == otro.segundos
               && nanosegundos == otro.nanosegundos;
    }
    bool operator!=(const SelloFichero& otro) const { return !(*this == otro); }
    /// The whole seal, the change time too: nothing at all was done to the
    /// file since, not even an edit whose time was put back.
    bool identico(const SelloFichero& otro) const
    {
        return valido() && *this == otro && cambioSegundos == otro.cambioSegundos
               && cambioNanosegundos == otro.cambioNanosegundos;
    }
};
