/*
 * Writes an install journal as line-based text and reads it back strictly. escribir emits a
 * header, the version, the state and the installation, then one line per folder and per file.
 * Every name is %HH-escaped so it stays one word without spaces, and the text goes to
 * FicheroEntero::escribir. leer loads at most 64 MiB, parses the same lines in the same order, and
 * replaces this object only when the whole journal parses up to "fin". nombresSeguros vets the
 * parsed names before they are acted on, and borrar unlinks the journal as one PasosInstalacion
 * step.
 */
#include "install/DiarioInstalacion.h"

#include "files/DescriptorFichero.h"
#include "files/FicheroEntero.h"
#include "files/HuellaSha256.h"
#include "files/PasosInstalacion.h"

#include <fcntl.h>
#include <glibmm/miscutils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>

const char* const DiarioInstalacion::nombreAntiguo = "diarioInstalacion.txt";

namespace {

const char* const cabecera = "tarsenvik-diario 1";
// 64 MiB; a journal larger than this is treated as unreadable rather than loaded into memory.
const std::size_t limiteLectura = 64u << 20;

// A name may hold any byte but '/' and NUL, a line end or a space included:
// those, and the escape itself, are written as %HH.
std::string escapar(const std::string& texto)
{
    static const char cifras[] = "0123456789abcdef";
    std::string resultado;
    for (const char c : texto) {
        const auto byte = static_cast<unsigned char>(c);
        // For example, a space (0x20) becomes "%20", a newline becomes "%0a" and '%' becomes
        // "%25", so escaped names split cleanly at spaces and line ends.
        if (byte <= 0x20 || byte == 0x7f || c == '%') {
            resultado += '%';
            resultado += cifras[byte >> 4];
            resultado += cifras[byte & 0xf];
        } else {
            resultado += c;
        }
    }
    return resultado;
}

int valorCifra(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool desescapar(const std::string& texto, std::string& resultado)
{
    resultado.clear();
    for (std::size_t i = 0; i < texto.size(); ++i) {
        if (texto[i] != '%') {
            resultado += texto[i];
            continue;
        }
        // Two digits must follow the '%'. In "ab%4" the '%' sits at index 2 with size 4, and 2+2
        // >= 4 fails; "ab%41" passes.
        if (i + 2 >= texto.size())
            return false;
        const int alta = valorCifra(texto[i + 1]);
        const int baja = valorCifra(texto[i + 2]);
        if (alta < 0 || baja < 0)
            return false;
        // Only the lower-case digits that escapar writes are accepted, so "%4A" is refused.
        resultado += static_cast<char>(alta * 16 + baja);
        i += 2;
    }
    // An empty name is rejected, because every field the journal stores must name something.
    return !resultado.empty();
}

// The words of one line, split at single spaces.
std::vector<std::string> palabras(const std::string& linea)
{
    std::vector<std::string> resultado;
    std::size_t inicio = 0;
    while (true) {
        const std::size_t espacio = linea.find(' ', inicio);
        // With no space left, substr takes the rest of the line. Doubled spaces give empty words,
        // so "carpeta  x" splits into three words and is refused.
        resultado.push_back(linea.substr(inicio, espacio - inicio));
        if (espacio == std::string::npos)
            return resultado;
        inicio = espacio + 1;
    }
}

// A path relative to the installation that names something inside it.
bool relativaSegura(const std::string& relativa)
{
    if (relativa.empty() || relativa[0] == '/')
        return false;
    std::size_t inicio = 0;
    // The <= lets a trailing slash produce a final empty part, so "a/" is refused, as are "a//b",
    // "./a" and "a/../b".
    while (inicio <= relativa.size()) {
        std::size_t fin = relativa.find('/', inicio);
        if (fin == std::string::npos)
            fin = relativa.size();
        const std::string parte = relativa.substr(inicio, fin - inicio);
        if (parte.empty() || parte == "." || parte == "..")
            return false;
        inicio = fin + 1;
    }
    return true;
}

// One of the names the install gives its own files beside a destination.
bool nombrePropio(const std::string& nombre)
{
    static const std::string prefijo = ".tarsenvik-";
    // The name must be longer than the prefix and contain no '/'. "." and ".." cannot pass because
    // they lack the prefix.
    return nombre.size() > prefijo.size() && nombre.compare(0, prefijo.size(), prefijo) == 0
           && nombre.find('/') == std::string::npos;
}

} // namespace

DiarioInstalacion::DiarioInstalacion(const std::string& carpetaAjustes,
                                     const std::string& instalacion)
    : ruta(Glib::build_filename(carpetaAjustes, nombrePara(instalacion))),
      instalacion(instalacion)
{
}

DiarioInstalacion DiarioInstalacion::antiguo(const std::string& carpetaAjustes)
{
    DiarioInstalacion diario;
    diario.ruta = Glib::build_filename(carpetaAjustes, nombreAntiguo);
    return diario;
}

std::string DiarioInstalacion::nombrePara(const std::string& instalacion)
{
    // The full path bytes are hashed and the first 16 hex digits are kept, so each installation
    // folder always maps to the same journal name.
    HuellaSha256 huella;
    huella.anadir(instalacion.data(), instalacion.size());
    return "diarioInstalacion-" + huella.hex().substr(0, 16) + ".txt";
}

bool DiarioInstalacion::nombresSeguros() const
{
    for (const std::string& carpeta : carpetas) {
        if (!relativaSegura(carpeta))
            return false;
    }
    for (const Entrada& e : entradas) {
        // The prepared and set-aside names live in the destination's folder, so each must be a
        // single name of the install's own form.
        if (!relativaSegura(e.destino) || !nombrePropio(e.preparado) || !nombrePropio(e.apartado))
            return false;
    }
    return true;
}

bool DiarioInstalacion::escribir(std::string* motivo) const
{
    std::ostringstream texto;
    // The line order here is the one leer() demands: header, version, estado and instalacion, then
    // carpeta and fichero lines, then fin.
    texto << cabecera << '\n'
          << "version " << version << '\n'
          << "estado " << (estado == Estado::Confirmado ? "confirmado" : "preparado") << '\n'
          << "instalacion " << escapar(instalacion) << '\n';
    for (const std::string& carpeta : carpetas)
        texto << "carpeta " << escapar(carpeta) << '\n';
    for (const Entrada& e : entradas) {
        texto << "fichero " << (e.existia ? 1 : 0) << ' ' << escapar(e.destino) << ' '
              << escapar(e.preparado) << ' ' << escapar(e.apartado) << '\n';
    }
    texto << "fin\n";

    // Named nowhere before it exists: a kill that leaves the temporary file
    // leaves it to the next start, which removes it by its name.
    return FicheroEntero::escribir(ruta, texto.str(), motivo);
}

DiarioInstalacion::Lectura DiarioInstalacion::leer()
{
    const DescriptorFichero fd(open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
    // A missing journal is the normal case where there is no install to recover; any other failure
    // to open is reported as unreadable.
    if (!fd.valido())
        return errno == ENOENT ? Lectura::Ninguno : Lectura::Ilegible;
    struct stat datos {};
    // An oversized file is refused before reading; the loop checks the size again because the file
    // can grow while it is read.
    if (fstat(fd.get(), &datos) != 0 || !S_ISREG(datos.st_mode)
        || static_cast<unsigned long long>(datos.st_size) > limiteLectura)
        return Lectura::Ilegible;
    std::string contenido;
    char bloque[65536];
    for (ssize_t leidos; (leidos = read(fd.get(), bloque, sizeof bloque)) != 0;) {
        if (leidos < 0) {
            if (errno == EINTR)
                continue;
            return Lectura::Ilegible;
        }
        contenido.append(bloque, static_cast<std::size_t>(leidos));
        if (contenido.size() > limiteLectura)
            return Lectura::Ilegible;
    }

    // The journal is parsed into a separate object, so one that fails halfway leaves this object
    // unchanged.
    DiarioInstalacion leido;
    leido.ruta = ruta;
    std::istringstream lineas(contenido);
    std::string linea;
    auto siguiente = [&](const char* clave, std::string& valor) {
        // Each header line must start with its key and a space, so a bare "version" fails here,
        // and "version " gives an empty value that is refused below.
        if (!std::getline(lineas, linea) || linea.rfind(std::string(clave) + " ", 0) != 0)
            return false;
        valor = linea.substr(std::string(clave).size() + 1);
        return true;
    };
    std::string valor;
    if (!std::getline(lineas, linea) || linea != cabecera || !siguiente("version", valor))
        return Lectura::Ilegible;
    char* fin = nullptr;
    errno = 0;
    const long numero = std::strtol(valor.c_str(), &fin, 10);
    // strtol leaves fin at the start when there are no digits. The empty check and *fin catch "",
    // "x" and "3x"; errno catches a long overflow, and the bounds catch an int overflow.
    if (valor.empty() || *fin != '\0' || errno != 0 || numero < INT_MIN || numero > INT_MAX)
        return Lectura::Ilegible;
    leido.version = static_cast<int>(numero);
    if (!siguiente("estado", valor) || (valor != "preparado" && valor != "confirmado"))
        return Lectura::Ilegible;
    leido.estado = valor == "confirmado" ? Estado::Confirmado : Estado::Preparado;
    if (!siguiente("instalacion", valor) || !desescapar(valor, leido.instalacion))
        return Lectura::Ilegible;

    bool terminado = false;
    // Folder and file lines may come in any order and number until "fin".
    while (!terminado && std::getline(lineas, linea)) {
        const std::vector<std::string> partes = palabras(linea);
        std::string texto;
        if (partes.size() == 1 && partes[0] == "fin") {
            terminado = true;
        } else if (partes.size() == 2 && partes[0] == "carpeta" && desescapar(partes[1], texto)) {
            leido.carpetas.push_back(texto);
        } else if (partes.size() == 5 && partes[0] == "fichero"
                   && (partes[1] == "0" || partes[1] == "1")) {
            Entrada e;
            e.existia = partes[1] == "1";
            if (!desescapar(partes[2], e.destino) || !desescapar(partes[3], e.preparado)
                || !desescapar(partes[4], e.apartado))
                return Lectura::Ilegible;
            leido.entradas.push_back(e);
        } else {
            return Lectura::Ilegible;
        }
    }
    // Only a journal that reaches its last line, and nothing after it, is whole.
    if (!terminado || lineas.peek() != std::char_traits<char>::eof())
        return Lectura::Ilegible;
    *this = leido;
    return Lectura::Leido;
}

bool DiarioInstalacion::borrar() const
{
    // Not synced: a journal that comes back after a power cut names an
    // install that is done, and the next start only finds it so again.
    struct stat datos {};
    // A journal that is already gone counts as removed. lstat judges a link at that name as
    // itself, and unlink then removes the link, not its target.
    if (lstat(ruta.c_str(), &datos) != 0)
        return errno == ENOENT;
    // The removal is a step of its own, so a test cut leaves the journal in place for recovery.
    return PasosInstalacion::avanzar() && unlink(ruta.c_str()) == 0;
}
