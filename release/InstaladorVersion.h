#pragma once

#include "release/InstallTarsenvik.h"

#include <string>
#include <vector>

/// The release being installed: the release row plus its ordered file list,
/// each entry a file name and a destination folder relative to the installation.
class InstaladorVersion : public InstallTarsenvik {
public:
    /// A binary patch that builds an entry's file from an installed file.
    struct Parche {
        std::string desde;     // SHA-256 of the installed file it applies to, lower case
        std::string archivo;   // the patch's name in the release folder
        long long tamano = -1; // the patch's size in bytes
        std::string huella;    // the patch's SHA-256, lower case
    };
    /// A patch's values as the file list writes them.
    struct TextoParche {
        std::string desde, archivo, tamano, huella;
    };
    /// One entry of the list, read and checked once.
    struct Fichero {
        std::string nombre;        // also its name in the release folder and the cache
        std::string ruta;          // destination folder relative to the installation
        long long bytes = -1;      // declared size; negative: not declared
        std::string sha256;        // declared SHA-256, lower case; empty: not declared
        std::vector<Parche> parches;
        /// Size and hash both declared: the file can be checked, cached and skipped.
        bool comprobable() const { return bytes >= 0 && !sha256.empty(); }
    };

    InstaladorVersion(int version, std::string plataforma, std::string pathXmlListado,
                      std::string descripcion);

    /// An entry with the file's declared size (decimal) and SHA-256 (hex),
    /// each as the file list gives it; empty when not given. A value that is
    /// malformed makes the whole list unusable (comprobacionesValidas).
    void anadirFichero(std::string nombre, std::string ruta, const std::string& bytes = "",
                       const std::string& sha256 = "",
                       const std::vector<TextoParche>& parches = {});
    const std::vector<Fichero>& getFicheros() const { return ficheros; }
    int getNumFicheros() const { return static_cast<int>(ficheros.size()); }

    /// True when every entry can be installed without leaving the installation
    /// and cache folders: a bare, non-empty file name (a patch's too), and a
    /// relative destination folder without ".." components.
    bool entradasSeguras() const;
    static bool nombreSeguro(const std::string& nombre);
    static bool rutaSegura(const std::string& ruta);

    /// True when every size and hash that is given is well formed, and every
    /// patch gives all four of its values well formed; a list with a
    /// malformed one is refused as unreadable.
    bool comprobacionesValidas() const { return !malformada; }
    /// True when every entry gives both its size and its hash.
    bool comprobacionesCompletas() const;
    /// A size: 1 to 18 decimal digits, nothing else. Its value in `valor`.
    static bool leerBytes(const std::string& bytes, long long& valor);
    /// A SHA-256: exactly 64 hexadecimal digits, either case.
    static bool sha256Valido(const std::string& sha256);

private:
    std::vector<Fichero> ficheros;
    bool malformada = false;
};
