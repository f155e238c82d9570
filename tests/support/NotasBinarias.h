#pragma once

#include <string>

/// For the life of the object the release table's notes column holds bytes,
/// so that a test can store notes that are not text; afterwards the table is
/// emptied and the column is text again.
class NotasBinarias {
public:
    NotasBinarias();
    ~NotasBinarias();
    NotasBinarias(const NotasBinarias&) = delete;
    NotasBinarias& operator=(const NotasBinarias&) = delete;

    /// Adds a "win32" row with these exact bytes as its notes.
    static void publicar(int version, const std::string& notas, const std::string& base);
};
