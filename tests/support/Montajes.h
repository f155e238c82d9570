#pragma once

#include <string>
#include <vector>

/// Mounts made by one test, undone in reverse order when it goes: file
/// systems that fill up, differ from their neighbours or refuse writes.
class Montajes {
public:
    Montajes() = default;
    ~Montajes() { deshacer(); }
    Montajes(const Montajes&) = delete;
    Montajes& operator=(const Montajes&) = delete;

    /// A tmpfs of `tamano` over `carpeta`; false where mounting is not permitted.
    bool tmpfs(const std::string& carpeta, const std::string& tamano);

    /// `carpeta` read-only (a read-only bind mount: as root chmod stops
    /// nothing), but for `huecos`, paths below it that stay writable through
    /// a writable view of it at `vista`. False where not permitted.
    bool soloLectura(const std::string& carpeta, const std::string& vista,
                     const std::vector<std::string>& huecos);

    void deshacer();

private:
    bool montar(const std::string& orden, const std::string& punto);

    std::vector<std::string> puntos;
};
