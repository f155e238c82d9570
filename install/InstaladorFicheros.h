#pragma once

#include "files/SelloFichero.h"

#include <functional>
#include <string>
#include <vector>

class ConfigLauncher;
class DiarioInstalacion;


/// Puts a release's downloaded files into the installation and stores its
/// number, all or nothing, also across a kill or a power cut at any point.
/// Every name the install makes is named in a journal in the settings folder
/// before it exists (DiarioInstalacion); recuperar() at the next start
/// finishes an install whose files were all in place and undoes any other.
class InstaladorFicheros {
public:
    /// One file of the release.
    struct Fichero {
        /// The verified file as the download left it. Moved into place when no
        /// later entry needs it and it lies on the destination's file system;
        /// on failure it is put back.
        std::string origen;
        /// Relative to the installation, '/' between folders.
        std::string destino;
        /// As the file list declares them: negative, empty when not declared.
        long long bytes = -1;
        std::string sha256;
        /// The origin as it stood when its content was found to be the
        /// declared one (none: not checked). An origin moved into place
        /// that still has this seal is not read and hashed again: a GiB
        /// hashed once while it arrived is enough.
        SelloFichero verificado;
    };

    /// `instalacion`: the installation folder. The number is stored in
    /// `config` and written to `ficheroAjustes`, whose folder also keeps the journal.
    InstaladorFicheros(std::string instalacion, ConfigLauncher& config, std::string ficheroAjustes);

    /// Installs `ficheros` as release `version` and stores the number. Later
    /// entries for the same destination win; missing folders are created.
    /// False when the release could not be installed: the installation is
    /// then as it was and every origin where it was. SIGTERM, SIGINT and
    /// SIGHUP wait until it returns.
    bool instalar(int version, const std::vector<Fichero>& ficheros);

    /// Removes what cut writes left in the settings folder, and finishes or
    /// undoes the install that this installation's journal names, if one was
    /// cut short. The caller holds the installation's lock and the user's. A finished install's number is stored only when
    /// `numeroAdmisible` takes it (empty: any). False when work remains, or
    /// the journal names something outside the installation (reported on
    /// standard error; the journal stays and nothing was changed). A journal
    /// that cannot be read, or names another installation, is reported and
    /// left alone.
    bool recuperar(const std::function<bool(int)>& numeroAdmisible = nullptr);

    /// Why the last instalar() failed, when it knows more than that it did:
    /// a line for the user (also printed on standard error). Empty otherwise.
    const std::string& getMotivo() const { return motivo; }

private:
    class Confinada;

    bool recuperar(DiarioInstalacion diario, const std::function<bool(int)>& numeroAdmisible);
    bool completar(const DiarioInstalacion& diario, Confinada& confinada,
                   const std::function<bool(int)>& numeroAdmisible);
    bool deshacer(const DiarioInstalacion& diario, Confinada& confinada);
    bool guardarVersion(int version);
    bool fallar(const std::string& texto);

    std::string instalacion;
    ConfigLauncher& config;
    std::string ficheroAjustes;
    std::string carpetaAjustes;
    std::string motivo;
};
