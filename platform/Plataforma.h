#pragma once

#include <string>

/// The few calls that differ between platforms: where the installation lives,
/// how the application is found, how the launcher hands its process over, and
/// what the file systems can hold.
class Plataforma {
public:
    Plataforma() = delete;

    /// Folder of the running executable, or its parent when that folder is
    /// named "bin" or "lib". Empty when the executable's path cannot be read.
    static std::string directorioInstalacion();

    /// Folder that holds the running executable itself.
    static std::string directorioEjecutable();

    /// The program search: the launcher's own folder first, then PATH.
    /// Empty when the program is found nowhere.
    static std::string buscarPrograma(const std::string& nombre);

    /// Notes the descriptors the launcher was started with, so that the
    /// hand-over passes on those and no other. Called first thing in main.
    static void anotarDescriptoresHeredados();

    /// Replaces this process with the program at `ruta`, passing `argv`
    /// (null-terminated) unchanged and no descriptor the launcher opened
    /// itself (connections, files, the X connection). Returns only when that
    /// fails.
    static void reemplazarProceso(const std::string& ruta, char** argv);

    /// Opens the folder `relativa` (relative, '/' between folders) below the
    /// folder open at `raiz`, never leaving it: neither ".." nor a symbolic
    /// link may lead out (one that stays inside is followed). -1 with errno
    /// set otherwise: EXDEV or ELOOP for a way out, ENOENT for a folder that
    /// is not there. Close-on-exec.
    static int abrirCarpetaDebajo(int raiz, const std::string& relativa);

    /// The file system that holds a path (or, for a path that does not exist
    /// yet, its nearest existing folder).
    struct SistemaFicheros {
        std::string carpeta;              // that nearest existing folder
        unsigned long long dispositivo = 0;
        unsigned long long libres = 0;    // bytes an ordinary user may still write
        unsigned long long bloque = 1;    // a file takes whole blocks of this size
    };
    /// False when neither the path nor any folder above it can be examined.
    static bool sistemaFicheros(const std::string& ruta, SistemaFicheros& sistema);
};
