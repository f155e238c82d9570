#include "install/InstaladorFicheros.h"

#include "files/CerrojoCarpeta.h"
#include "files/DescriptorFichero.h"
#include "install/DiarioInstalacion.h"
#include "files/FicheroEntero.h"
#include "files/HuellaSha256.h"
#include "files/PasosInstalacion.h"
#include "files/SenalesRetenidas.h"
#include "platform/Plataforma.h"
#include "files/ConfigLauncher.h"

#include <fcntl.h>
#include <glibmm/miscutils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <utility>

namespace {

using Fichero = InstaladorFicheros::Fichero;
using Entrada = DiarioInstalacion::Entrada;

const std::size_t tamBloque = 1u << 20;

// One destination of the install and how far it got.
struct Plan {
    Fichero fichero;
    std::string relativa;   // normalised destination
    std::string destino;    // absolute paths from here on
    std::string preparado;
    std::string apartado;
    bool existia = false;
    mode_t modo = 0;
    bool movido = false;    // the origin itself waits at `preparado`
    bool apartadoHecho = false;
    bool colocado = false;
};

bool existe(const std::string& ruta)
{
    struct stat datos {};
    return lstat(ruta.c_str(), &datos) == 0;
}

bool esCarpeta(const std::string& ruta)
{
    struct stat datos {};
    return stat(ruta.c_str(), &datos) == 0 && S_ISDIR(datos.st_mode);
}

std::string carpetaDe(const std::string& relativa)
{
    const std::size_t barra = relativa.rfind('/');
    return barra == std::string::npos ? std::string() : relativa.substr(0, barra);
}

std::string unir(const std::string& carpeta, const std::string& nombre)
{
    return carpeta.empty() ? nombre : carpeta + "/" + nombre;
}

// The destination as one spelling: "a//b/./c" and "a/b/c" are one file.
std::string normalizar(const std::string& relativa)
{
    std::string resultado;
    std::size_t inicio = 0;
    while (inicio <= relativa.size()) {
        std::size_t fin = relativa.find('/', inicio);
        if (fin == std::string::npos)
            fin = relativa.size();
        const std::string parte = relativa.substr(inicio, fin - inicio);
        if (!parte.empty() && parte != ".")
            resultado = unir(resultado, parte);
        inicio = fin + 1;
    }
    return resultado;
}

// A rename that never replaces what stands at `a`. Where the file system has
// no such flag, the check and the rename are two steps; the launcher's lock
// keeps other launchers out between them.
bool renombrarSinReemplazar(const std::string& de, const std::string& a)
{
    if (renameat2(AT_FDCWD, de.c_str(), AT_FDCWD, a.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    if (existe(a)) {
        errno = EEXIST;
        return false;
    }
    return std::rename(de.c_str(), a.c_str()) == 0;
}

// What a staged file turned out to hold, against what the list declares.
bool comoDeclarado(const Fichero& fichero, long long bytes, HuellaSha256& huella)
{
    if (fichero.bytes >= 0 && bytes != fichero.bytes)
        return false;
    if (fichero.sha256.empty())
        return true;
    return HuellaSha256::iguales(huella.hex(), fichero.sha256);
}

// Reads `entrada` to its end into the hash, and into `salida` when given.
// Each piece of the staged file is sent to the disk as soon as it has been
// hashed or written, so that the disk works while the processor hashes and
// the sync that follows has little left to wait for.
bool leerHasta(int entrada, const DescriptorFichero* salida, HuellaSha256& huella, long long& bytes)
{
    std::unique_ptr<char[]> bloque(new char[tamBloque]);
    const int preparado = salida != nullptr ? salida->get() : entrada;
    bytes = 0;
    for (;;) {
        const ssize_t leidos = read(entrada, bloque.get(), tamBloque);
        if (leidos < 0 && errno == EINTR)
            continue;
        if (leidos < 0)
            return false;
        if (leidos == 0)
            return true;
        const auto cantidad = static_cast<std::size_t>(leidos);
        huella.anadir(bloque.get(), cantidad);
        if (salida != nullptr && !salida->escribirTodo(bloque.get(), cantidad))
            return false;
        sync_file_range(preparado, bytes, leidos, SYNC_FILE_RANGE_WRITE);
        bytes += leidos;
    }
}

// The folders an install touched. Their entries are synced once per round:
// a rename lasts once its folder is synced.
class CarpetasTocadas {
public:
    void anadir(const std::string& carpeta) { carpetas.insert(carpeta); }
    bool sincronizar() const
    {
        bool sincronizadas = true;
        for (const std::string& carpeta : carpetas) {
            sincronizadas = (DescriptorFichero::sincronizarCarpeta(carpeta) || errno == ENOENT)
                            && sincronizadas;
        }
        return sincronizadas;
    }
    // The staged files' contents on the disk. A few are synced each, many
    // by one sync of each file system they are on: thousands of file syncs
    // would cost more, and one of a whole file system also waits for whatever
    // else is being written there.
    bool sincronizarDatos(const std::vector<std::string>& ficheros) const
    {
        if (ficheros.size() > limiteFicheros) {
            std::map<dev_t, std::string> sistemas;
            for (const std::string& carpeta : carpetas) {
                struct stat datos {};
                if (stat(carpeta.c_str(), &datos) == 0)
                    sistemas.emplace(datos.st_dev, carpeta);
            }
            bool sincronizados = true;
            for (const auto& sistema : sistemas) {
                const DescriptorFichero fd(
                    open(sistema.second.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                sincronizados = fd.valido() && syncfs(fd.get()) == 0 && sincronizados;
            }
            return sincronizados;
        }
        // fsync, not fdatasync: the mode was set after the data, and a
        // replaced program that came back 0644 after a power cut would never
        // start again.
        for (const std::string& fichero : ficheros) {
            const DescriptorFichero fd(open(fichero.c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd.valido() || fsync(fd.get()) != 0)
                return false;
        }
        return true;
    }

private:
    static constexpr std::size_t limiteFicheros = 64;
    std::set<std::string> carpetas;
};

// Names for the install's own files beside a destination: none of the
// release's paths and nothing that exists, whatever the release calls its files.
class Nombres {
public:
    explicit Nombres(const std::set<std::string>& ocupados) : ocupados(ocupados)
    {
        std::random_device azar;
        char texto[16];
        std::snprintf(texto, sizeof texto, "%08x", static_cast<unsigned>(azar()));
        marca = texto;
    }
    std::string libre(const std::string& raiz, const std::string& carpeta, const std::string& base)
    {
        std::string nombre = ".tarsenvik-" + marca + "-" + base;
        while (ocupados.count(unir(carpeta, nombre)) != 0
               || existe(Glib::build_filename(raiz, unir(carpeta, nombre))))
            nombre += "_";
        ocupados.insert(unir(carpeta, nombre));
        return nombre;
    }

private:
    std::set<std::string> ocupados;
    std::string marca;
};

// Works out every destination, the folders to create and the names of the
// install's own files. False when the release cannot be installed here.
bool planificar(const std::string& raiz, const std::vector<Fichero>& ficheros, mode_t modoNuevo,
                std::vector<Plan>& planes, std::vector<std::string>& carpetasNuevas)
{
    std::map<std::string, std::size_t> porDestino;
    for (const Fichero& fichero : ficheros) {
        Plan plan;
        plan.fichero = fichero;
        plan.relativa = normalizar(fichero.destino);
        if (plan.relativa.empty())
            return false;
        const auto visto = porDestino.find(plan.relativa);
        if (visto != porDestino.end()) {
            planes[visto->second] = plan;
        } else {
            porDestino[plan.relativa] = planes.size();
            planes.push_back(plan);
        }
    }

    std::set<std::string> ocupados;
    for (const Plan& plan : planes)
        ocupados.insert(plan.relativa);
    std::set<std::string> vistas;
    for (const Plan& plan : planes) {
        const std::string carpeta = carpetaDe(plan.relativa);
        std::size_t fin = 0;
        while (!carpeta.empty() && fin != std::string::npos) {
            fin = carpeta.find('/', fin + 1);
            const std::string prefijo = carpeta.substr(0, fin);
            if (!vistas.insert(prefijo).second)
                continue;
            // One path cannot be a file and a folder of the release at once.
            if (ocupados.count(prefijo) != 0)
                return false;
            struct stat datos {};
            if (stat(Glib::build_filename(raiz, prefijo).c_str(), &datos) == 0) {
                if (!S_ISDIR(datos.st_mode))
                    return false;
            } else if (errno == ENOENT) {
                carpetasNuevas.push_back(prefijo);
            } else {
                return false;
            }
        }
    }
    for (const std::string& carpeta : carpetasNuevas)
        ocupados.insert(carpeta);

    Nombres nombres(ocupados);
    for (std::size_t i = 0; i < planes.size(); ++i) {
        Plan& plan = planes[i];
        plan.destino = Glib::build_filename(raiz, plan.relativa);
        struct stat datos {};
        plan.existia = lstat(plan.destino.c_str(), &datos) == 0;
        // A file keeps the mode of the one it replaces: an executable stays one.
        plan.modo = plan.existia && S_ISREG(datos.st_mode) ? (datos.st_mode & 0777) : modoNuevo;
        if (esCarpeta(plan.destino))
            return false;
        const std::string carpeta = carpetaDe(plan.relativa);
        const std::string base = std::to_string(i);
        plan.preparado = Glib::build_filename(
            raiz, unir(carpeta, nombres.libre(raiz, carpeta, base + ".nuevo")));
        plan.apartado = Glib::build_filename(
            raiz, unir(carpeta, nombres.libre(raiz, carpeta, base + ".anterior")));
    }
    return true;
}

bool crearCarpetas(const std::string& raiz, const std::vector<std::string>& carpetas)
{
    for (const std::string& carpeta : carpetas) {
        if (!PasosInstalacion::avanzar()
            || mkdir(Glib::build_filename(raiz, carpeta).c_str(), 0777) != 0)
            return false;
    }
    return true;
}

// Puts the new content of `plan` at its staged name, with its final mode,
// and checks that what is there is what the list declares. `mover`: the
// origin is needed by no later entry.
bool preparar(Plan& plan, bool mover)
{
    // The whole seal, change time too, before the rename moves that time: an
    // edit whose times were put back since the check shows only there.
    const bool intacto =
        mover && plan.fichero.verificado.identico(SelloFichero::deRuta(plan.fichero.origen));
    if (mover) {
        if (!PasosInstalacion::avanzar())
            return false;
        if (renombrarSinReemplazar(plan.fichero.origen, plan.preparado))
            plan.movido = true;
        else if (errno != EXDEV)
            return false;
    }
    HuellaSha256 huella;
    long long bytes = 0;
    DescriptorFichero preparado;
    bool comprobado = false;
    if (plan.movido) {
        preparado = DescriptorFichero(open(plan.preparado.c_str(), O_RDONLY | O_CLOEXEC));
        if (!preparado.valido())
            return false;
        const SelloFichero& verificado = plan.fichero.verificado;
        comprobado = intacto && !plan.fichero.sha256.empty()
                     && verificado.bytes == plan.fichero.bytes
                     && SelloFichero::deDescriptor(preparado.get()) == verificado;
        const bool declarado = plan.fichero.bytes >= 0 || !plan.fichero.sha256.empty();
        if (declarado && !comprobado && !leerHasta(preparado.get(), nullptr, huella, bytes))
            return false;
        if (!declarado || comprobado) {
            // Nothing (left) to check: its blocks start for the disk at once.
            sync_file_range(preparado.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
            bytes = plan.fichero.bytes;
        }
    } else {
        const DescriptorFichero origen(open(plan.fichero.origen.c_str(), O_RDONLY | O_CLOEXEC));
        if (!origen.valido() || !PasosInstalacion::avanzar())
            return false;
        preparado = DescriptorFichero(
            open(plan.preparado.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        // A cut here leaves an empty staged file, as a kill would.
        if (!preparado.valido() || !PasosInstalacion::avanzar()
            || !leerHasta(origen.get(), &preparado, huella, bytes))
            return false;
    }
    if (fchmod(preparado.get(), plan.modo) != 0 || !preparado.cerrar())
        return false;
    if (!comprobado && !comoDeclarado(plan.fichero, bytes, huella)) {
        // Changed since it was downloaded: it goes nowhere but away.
        plan.movido = false;
        return false;
    }
    return true;
}

bool prepararTodos(std::vector<Plan>& planes)
{
    std::map<std::string, std::size_t> ultimoUso;
    for (std::size_t i = 0; i < planes.size(); ++i)
        ultimoUso[planes[i].fichero.origen] = i;
    for (std::size_t i = 0; i < planes.size(); ++i) {
        if (!preparar(planes[i], ultimoUso[planes[i].fichero.origen] == i))
            return false;
    }
    return true;
}

bool apartarAnteriores(std::vector<Plan>& planes)
{
    for (Plan& plan : planes) {
        if (!plan.existia)
            continue;
        if (!PasosInstalacion::avanzar() || !renombrarSinReemplazar(plan.destino, plan.apartado))
            return false;
        plan.apartadoHecho = true;
    }
    return true;
}

bool colocarNuevos(std::vector<Plan>& planes)
{
    for (Plan& plan : planes) {
        if (!PasosInstalacion::avanzar() || !renombrarSinReemplazar(plan.preparado, plan.destino))
            return false;
        plan.colocado = true;
    }
    return true;
}

// Origins moved into the installation go back where the caller left them.
void devolverOrigenes(std::vector<Plan>& planes)
{
    for (auto it = planes.rbegin(); it != planes.rend(); ++it) {
        if (!it->movido)
            continue;
        if (it->colocado) {
            if (!PasosInstalacion::avanzar() || !renombrarSinReemplazar(it->destino, it->preparado))
                continue;
            it->colocado = false;
        }
        if (PasosInstalacion::avanzar())
            renombrarSinReemplazar(it->preparado, it->fichero.origen);
    }
}

// The folders of every destination, and those that hold the new folders.
CarpetasTocadas carpetasDe(const DiarioInstalacion& diario)
{
    CarpetasTocadas carpetas;
    for (const Entrada& entrada : diario.getEntradas()) {
        carpetas.anadir(Glib::path_get_dirname(
            Glib::build_filename(diario.getInstalacion(), entrada.destino)));
    }
    for (const std::string& carpeta : diario.getCarpetas()) {
        carpetas.anadir(
            Glib::path_get_dirname(Glib::build_filename(diario.getInstalacion(), carpeta)));
    }
    return carpetas;
}

} // namespace

// The installation as a journal's work sees it: every folder is opened
// below the installation's own, never through ".." or a link that leads
// out, and names are acted on inside the folder that was opened. What a
// damaged journal names can then only ever be inside.
class InstaladorFicheros::Confinada {
public:
    explicit Confinada(const std::string& raiz)
        : raiz(open(raiz.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }

    // Opens every folder the journal's work acts in. False when one of them
    // is reached only by leaving the installation, or cannot be opened.
    bool abrir(const DiarioInstalacion& diario)
    {
        if (!raiz.valido())
            return false;
        for (const Entrada& entrada : diario.getEntradas())
            carpeta(carpetaDe(entrada.destino));
        for (const std::string& creada : diario.getCarpetas())
            carpeta(carpetaDe(creada));
        return !fuera && !fallo;
    }
    bool salePorEnlace() const { return fuera; }

    // The folder `relativa`, opened; -1 when it is not there.
    int carpeta(const std::string& relativa)
    {
        auto abierta = abiertas.find(relativa);
        if (abierta == abiertas.end()) {
            const int fd = Plataforma::abrirCarpetaDebajo(raiz.get(), relativa);
            if (fd < 0 && (errno == EXDEV || errno == ELOOP))
                fuera = true;
            else if (fd < 0 && errno != ENOENT && errno != ENOTDIR)
                fallo = true;
            abierta = abiertas.emplace(relativa, DescriptorFichero(fd)).first;
        }
        return abierta->second.get();
    }

    // What stands at `nombre` in `carpeta`, its link not followed.
    static bool mirar(int carpeta, const std::string& nombre, struct stat& datos)
    {
        return carpeta >= 0 && fstatat(carpeta, nombre.c_str(), &datos, AT_SYMLINK_NOFOLLOW) == 0;
    }
    static bool hay(int carpeta, const std::string& nombre)
    {
        struct stat datos {};
        return mirar(carpeta, nombre, datos);
    }
    static bool quitar(int carpeta, const std::string& nombre, int opciones = 0)
    {
        return PasosInstalacion::avanzar()
               && (unlinkat(carpeta, nombre.c_str(), opciones) == 0 || errno == ENOENT);
    }

    // Every folder the work acted in, synced: its renames and removals last.
    bool sincronizar() const
    {
        bool sincronizadas = true;
        for (const auto& abierta : abiertas) {
            if (abierta.second.valido())
                sincronizadas = fsync(abierta.second.get()) == 0 && sincronizadas;
        }
        return sincronizadas;
    }

private:
    DescriptorFichero raiz;
    std::map<std::string, DescriptorFichero> abiertas;
    bool fuera = false;
    bool fallo = false;
};

InstaladorFicheros::InstaladorFicheros(std::string instalacion, ConfigLauncher& config,
                                       std::string ficheroAjustes)
    : instalacion(std::move(instalacion)), config(config),
      ficheroAjustes(std::move(ficheroAjustes)),
      carpetaAjustes(Glib::path_get_dirname(this->ficheroAjustes))
{
}

bool InstaladorFicheros::instalar(int version, const std::vector<Fichero>& ficheros)
{
    // Never relative to whatever folder the launcher was started from.
    if (!Glib::path_is_absolute(instalacion))
        return false;
    const SenalesRetenidas retenidas;
    // Another user's launcher may be installing into the same folder.
    CerrojoCarpeta cerrojo(instalacion);
    cerrojo.tomar();
    motivo.clear();
    DiarioInstalacion diario(carpetaAjustes, instalacion);
    // Work left by a cut install is finished or undone first, never overwritten.
    for (DiarioInstalacion dejado : {DiarioInstalacion(carpetaAjustes, instalacion),
                                     DiarioInstalacion::antiguo(carpetaAjustes)}) {
        if (dejado.leer() == DiarioInstalacion::Lectura::Leido
            && dejado.getInstalacion() == instalacion)
            return false;
    }
    struct stat datos {};
    if (lstat(diario.getRuta().c_str(), &datos) == 0 && !S_ISREG(datos.st_mode))
        return fallar("The install's journal cannot be written: " + diario.getRuta()
                      + " is not a regular file");

    // The mask can only be read by setting it; it goes back at once.
    const mode_t mascara = umask(0);
    umask(mascara);
    std::vector<Plan> planes;
    std::vector<std::string> carpetasNuevas;
    if (!planificar(instalacion, ficheros, 0666 & ~mascara, planes, carpetasNuevas))
        return false;

    diario.setVersion(version);
    diario.setInstalacion(instalacion);
    for (const std::string& carpeta : carpetasNuevas)
        diario.anadirCarpeta(carpeta);
    for (const Plan& plan : planes) {
        diario.anadirEntrada({plan.relativa, Glib::path_get_basename(plan.preparado),
                              Glib::path_get_basename(plan.apartado), plan.existia});
    }
    // Nothing is begun that a recovery could not undo.
    Confinada previa(instalacion);
    if (!previa.abrir(diario) && previa.salePorEnlace())
        return fallar("A folder of the release is reached through a link that leaves the "
                      "installation: "
                      + instalacion);
    std::string error;
    if (!diario.escribir(&error))
        return fallar("The install's journal cannot be written: " + error);

    // Each round is synced before the next begins, so that after a power
    // cut no later step can have lasted without the earlier ones.
    const CarpetasTocadas carpetas = carpetasDe(diario);
    std::vector<std::string> preparados;
    for (const Plan& plan : planes)
        preparados.push_back(plan.preparado);
    const bool correcto = crearCarpetas(instalacion, carpetasNuevas) && prepararTodos(planes)
                          && carpetas.sincronizarDatos(preparados) && carpetas.sincronizar()
                          && apartarAnteriores(planes) && carpetas.sincronizar()
                          && colocarNuevos(planes) && carpetas.sincronizar();
    bool confirmado = correcto;
    if (correcto) {
        diario.setEstado(DiarioInstalacion::Estado::Confirmado);
        // A write that failed after its rename still committed.
        DiarioInstalacion enDisco(carpetaAjustes, instalacion);
        confirmado = diario.escribir()
                     || (!PasosInstalacion::cortado()
                         && enDisco.leer() == DiarioInstalacion::Lectura::Leido
                         && enDisco.getEstado() == DiarioInstalacion::Estado::Confirmado);
    }
    if (PasosInstalacion::cortado())
        return false;
    Confinada confinada(instalacion);
    confinada.abrir(diario);
    if (!confirmado) {
        devolverOrigenes(planes);
        deshacer(diario, confinada);
        return false;
    }
    completar(diario, confinada, nullptr);
    return true;
}

bool InstaladorFicheros::recuperar(const std::function<bool(int)>& numeroAdmisible)
{
    const SenalesRetenidas retenidas;
    // Writes of the settings, index, file list or journal that were cut
    // short: none of them is named anywhere, and none is wanted.
    FicheroEntero::limpiarTemporales(carpetaAjustes);
    const bool propio = recuperar(DiarioInstalacion(carpetaAjustes, instalacion), numeroAdmisible);
    // One an earlier launcher left, under the name all installations shared.
    const bool antiguo = recuperar(DiarioInstalacion::antiguo(carpetaAjustes), numeroAdmisible);
    return propio && antiguo;
}

bool InstaladorFicheros::recuperar(DiarioInstalacion diario,
                                   const std::function<bool(int)>& numeroAdmisible)
{
    switch (diario.leer()) {
    case DiarioInstalacion::Lectura::Ninguno:
        return true;
    case DiarioInstalacion::Lectura::Ilegible:
        std::cerr << "The journal of an interrupted install cannot be read: " << diario.getRuta()
                  << std::endl;
        return true;
    case DiarioInstalacion::Lectura::Leido:
        break;
    }
    // Another copy of the application: its own launcher recovers it.
    if (diario.getInstalacion() != instalacion) {
        std::cerr << "The journal " << diario.getRuta() << " names another installation, "
                  << diario.getInstalacion() << ": left alone" << std::endl;
        return true;
    }
    Confinada confinada(instalacion);
    if (!diario.nombresSeguros() || !confinada.abrir(diario)) {
        if (!diario.nombresSeguros() || confinada.salePorEnlace())
            std::cerr << "The journal of an interrupted install names a path outside the "
                         "installation; nothing was changed: "
                      << diario.getRuta() << std::endl;
        else
            std::cerr << "An interrupted install could not be finished: " << diario.getRuta()
                      << std::endl;
        return false;
    }
    const bool hecho = diario.getEstado() == DiarioInstalacion::Estado::Confirmado
                           ? completar(diario, confinada, numeroAdmisible)
                           : deshacer(diario, confinada);
    if (!hecho && !PasosInstalacion::cortado())
        std::cerr << "An interrupted install could not be finished: " << diario.getRuta()
                  << std::endl;
    return hecho;
}

bool InstaladorFicheros::completar(const DiarioInstalacion& diario, Confinada& confinada,
                                   const std::function<bool(int)>& numeroAdmisible)
{
    // The installation is whole and new; a number that cannot be stored
    // only means the same release is offered again. So does one that no
    // release this launcher installed can have: a damaged journal must not
    // keep every later release from being offered.
    const int numero = diario.getVersion();
    if (config.getVersion() != numero) {
        if (numeroAdmisible && !numeroAdmisible(numero)) {
            std::cerr << "The interrupted install names release " << numero
                      << ", which was not offered here; its number is not stored" << std::endl;
        } else {
            if (!PasosInstalacion::avanzar())
                return false;
            guardarVersion(numero);
        }
    }
    bool completo = true;
    for (const Entrada& entrada : diario.getEntradas()) {
        const int carpeta = confinada.carpeta(carpetaDe(entrada.destino));
        if (entrada.existia && Confinada::hay(carpeta, entrada.apartado))
            completo = Confinada::quitar(carpeta, entrada.apartado) && completo;
    }
    // The set-aside files are gone for good before the journal that names them.
    completo = completo && confinada.sincronizar();
    return completo && diario.borrar();
}

bool InstaladorFicheros::deshacer(const DiarioInstalacion& diario, Confinada& confinada)
{
    bool completo = true;
    const std::vector<Entrada>& entradas = diario.getEntradas();
    for (auto it = entradas.rbegin(); it != entradas.rend(); ++it) {
        const int carpeta = confinada.carpeta(carpetaDe(it->destino));
        if (carpeta < 0)
            continue;  // its folder was never made: nothing of it is there
        const std::string destino = Glib::path_get_basename(it->destino);
        if (it->existia) {
            if (Confinada::hay(carpeta, it->apartado)) {
                completo = PasosInstalacion::avanzar()
                           && renameat(carpeta, it->apartado.c_str(), carpeta, destino.c_str()) == 0
                           && completo;
            }
            if (Confinada::hay(carpeta, it->preparado))
                completo = Confinada::quitar(carpeta, it->preparado) && completo;
        } else if (Confinada::hay(carpeta, it->preparado)) {
            completo = Confinada::quitar(carpeta, it->preparado) && completo;
        } else {
            // Already in place: a file the install brought where there was none.
            struct stat datos {};
            if (Confinada::mirar(carpeta, destino, datos) && S_ISREG(datos.st_mode))
                completo = Confinada::quitar(carpeta, destino) && completo;
        }
    }
    const std::vector<std::string>& carpetas = diario.getCarpetas();
    for (auto it = carpetas.rbegin(); it != carpetas.rend(); ++it) {
        const int madre = confinada.carpeta(carpetaDe(*it));
        struct stat datos {};
        const std::string nombre = Glib::path_get_basename(*it);
        if (!Confinada::mirar(madre, nombre, datos) || !S_ISDIR(datos.st_mode))
            continue;
        // One that holds something the install did not make stays.
        completo = PasosInstalacion::avanzar()
                   && (unlinkat(madre, nombre.c_str(), AT_REMOVEDIR) == 0
                       || errno == ENOTEMPTY || errno == EEXIST)
                   && completo;
    }
    completo = completo && confinada.sincronizar();
    return completo && diario.borrar();
}

bool InstaladorFicheros::fallar(const std::string& texto)
{
    motivo = texto;
    if (!PasosInstalacion::cortado())
        std::cerr << texto << std::endl;
    return false;
}

bool InstaladorFicheros::guardarVersion(int version)
{
    config.setVersion(version);
    // Stored for good before the journal that would store it again goes.
    return config.escribFichConfig(ficheroAjustes, config)
           && DescriptorFichero::sincronizarCarpeta(carpetaAjustes);
}
