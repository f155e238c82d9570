#pragma once

#include <string>

/// What the file system shows of a regular file's content: its inode, size
/// and modification time. A write changes the time, a replacement the inode;
/// a rename keeps all three. While they stay the same, a file the launcher
/// has checked need not be read again to know what it holds.
struct SelloFichero {
    unsigned long long inodo = 0;
    long long bytes = -1;  // negative: no regular file
    long long segundos = 0;
    long long nanosegundos = 0;

    /// The seal of the file at `ruta` (not followed if a link); none when
    /// it is missing or not a regular file.
    static SelloFichero deRuta(const std::string& ruta);
    /// The seal of the open file `fd`.
    static SelloFichero deDescriptor(int fd);

    bool valido() const { return bytes >= 0; }
    bool operator==(const SelloFichero& otro) const
    {
        return inodo == otro.inodo && bytes == otro.bytes && segundos == otro.segundos
               && nanosegundos == otro.nanosegundos;
    }
    bool operator!=(const SelloFichero& otro) const { return !(*this == otro); }
};
