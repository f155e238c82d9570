#pragma once

#include <string>
#include <vector>

/// The journal of one install, in the settings folder: the release number,
/// the installation, the folders the install creates and, for every file,
/// where it goes and the names under which the install keeps the new and the
/// replaced content beside it. It is written whole (a temporary file, synced,
/// renamed over the old one, the folder synced) before the install changes
/// anything, and again once every file is in place, marked committed. Nothing
/// the install makes exists without being named here first.
class DiarioInstalacion {
public:
    /// The name launchers before this one gave the journal of any
    /// installation; one of them may have left it.
    static const char* const nombreAntiguo;

    enum class Estado {
        Preparado,   // not every file is in place: undo
        Confirmado,  // every file is in place: finish
    };
    enum class Lectura { Ninguno, Leido, Ilegible };

    struct Entrada {
        /// Relative to the installation, '/' between folders.
        std::string destino;
        /// Names in the destination's folder: the new content until it is put
        /// in place, and the replaced content until the install is done.
        std::string preparado;
        std::string apartado;
        /// Something stood at the destination when the install began.
        bool existia = false;
    };

    /// The journal of the installation folder `instalacion`, in
    /// `carpetaAjustes`. Each installation has its own: copies of the
    /// application under one user never recover each other's install.
    DiarioInstalacion(const std::string& carpetaAjustes, const std::string& instalacion);
    /// The journal under nombreAntiguo, whatever installation it names.
    static DiarioInstalacion antiguo(const std::string& carpetaAjustes);
    /// "diarioInstalacion-" and 16 hexadecimal digits of the SHA-256 of the
    /// folder's path, ".txt".
    static std::string nombrePara(const std::string& instalacion);

    int getVersion() const { return version; }
    void setVersion(int numero) { version = numero; }
    Estado getEstado() const { return estado; }
    void setEstado(Estado nuevo) { estado = nuevo; }
    const std::string& getInstalacion() const { return instalacion; }
    void setInstalacion(const std::string& ruta) { instalacion = ruta; }
    /// Relative to the installation, parents before their children.
    const std::vector<std::string>& getCarpetas() const { return carpetas; }
    void anadirCarpeta(const std::string& carpeta) { carpetas.push_back(carpeta); }
    const std::vector<Entrada>& getEntradas() const { return entradas; }
    void anadirEntrada(const Entrada& entrada) { entradas.push_back(entrada); }

    const std::string& getRuta() const { return ruta; }

    /// Whether every name the journal holds stays inside its installation
    /// as written: folders and destinations relative, without "..", and the
    /// install's own names single names of the form it makes. A damaged
    /// journal must never have files outside the installation moved or
    /// deleted; the links on the way are the recovery's to check.
    bool nombresSeguros() const;

    /// Stores the journal whole, durably; false when it could not (the journal
    /// on disk is then the one before).
    bool escribir(std::string* motivo = nullptr) const;
    /// Loads the journal on disk into this object. Ilegible: something stands
    /// there that is not a whole journal.
    Lectura leer();
    /// Removes the journal and any temporary file of a write that was cut.
    bool borrar() const;

private:
    DiarioInstalacion() = default;

    std::string ruta;
    int version = 0;
    Estado estado = Estado::Preparado;
    std::string instalacion;
    std::vector<std::string> carpetas;
    std::vector<Entrada> entradas;
};
