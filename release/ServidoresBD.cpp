/*
 * Turns the configured host list into host and port pairs, resolves each name to numeric
 * addresses, and splits the time budget among connection attempts. separar comes first. Its names
 * then go to esNumerica, or to resolver, which may block. Each address passes through paraConexion
 * before connecting. Before each attempt, parte gives that attempt its share of what time remains.
 * No state is kept between calls.
 */
#include "release/ServidoresBD.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

std::string sinBlancos(const std::string& texto)
{
    // Only spaces and tabs are trimmed; an all-blank text becomes empty, and separar then drops
    // it.
    const auto inicio = texto.find_first_not_of(" \t");
    if (inicio == std::string::npos)
        return std::string();
    return texto.substr(inicio, texto.find_last_not_of(" \t") - inicio + 1);
}

// The port after "name:" or "[address]:"; false when it is not a port number.
bool leerPuerto(const std::string& texto, unsigned int& puerto)
{
    // With at most five digits, strtoul cannot overflow; "99999" is still refused by the range
    // test. "0" is accepted and means MySQL's default. On failure, puerto keeps its earlier value.
    if (texto.empty() || texto.size() > 5 || texto.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long valor = std::strtoul(texto.c_str(), nullptr, 10);
    if (valor > 65535)
        return false;
    puerto = static_cast<unsigned int>(valor);
    return true;
}

ServidoresBD::Servidor leerEntrada(const std::string& entrada, unsigned int puertoPorDefecto)
{
    ServidoresBD::Servidor servidor{entrada, puertoPorDefecto};
    // front() needs a non-empty entry, which separar guarantees. "[::1]:3306" gives name "::1" and
    // port 3306. With no closing bracket, the whole text, bracket included, stays the name.
    if (entrada.front() == '[') {
        const auto cierre = entrada.find(']');
        if (cierre == std::string::npos)
            return servidor;
        servidor.nombre = entrada.substr(1, cierre - 1);
        if (cierre + 1 < entrada.size() && entrada[cierre + 1] == ':')
            leerPuerto(entrada.substr(cierre + 2), servidor.puerto);
        return servidor;
    }
    // One colon separates a port; more make an IPv6 address without one.
    const auto dosPuntos = entrada.find(':');
    // "db:3307" gives "db" on port 3307. "db:x" fails leerPuerto and stays one name with the
    // default port. "fe80::1" has a second colon and is kept whole.
    if (dosPuntos != std::string::npos && entrada.find(':', dosPuntos + 1) == std::string::npos
        && leerPuerto(entrada.substr(dosPuntos + 1), servidor.puerto))
        servidor.nombre = entrada.substr(0, dosPuntos);
    return servidor;
}

} // namespace

std::vector<ServidoresBD::Servidor> ServidoresBD::separar(const std::string& lista,
                                                          unsigned int puertoPorDefecto)
{
    std::vector<Servidor> servidores;
    std::size_t inicio = 0;
    // inicio <= size lets the text after the last comma be read. "a,,b" yields two entries, and an
    // empty list yields none.
    while (inicio <= lista.size()) {
        auto coma = lista.find(',', inicio);
        if (coma == std::string::npos)
            coma = lista.size();
        const std::string entrada = sinBlancos(lista.substr(inicio, coma - inicio));
        if (!entrada.empty())
            servidores.push_back(leerEntrada(entrada, puertoPorDefecto));
        inicio = coma + 1;
    }
    return servidores;
}

std::vector<std::string> ServidoresBD::resolver(const std::string& nombre, std::string& error)
{
    addrinfo pistas{};
    pistas.ai_family = AF_UNSPEC;
    pistas.ai_socktype = SOCK_STREAM;
    addrinfo* primera = nullptr;
    const int resultado = getaddrinfo(nombre.c_str(), nullptr, &pistas, &primera);
    // The list is freed on every return; when getaddrinfo fails, primera stays null and the
    // deleter is not called.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> lista(primera, &freeaddrinfo);
    std::vector<std::string> direcciones;
    if (resultado != 0) {
        error = "cannot resolve " + nombre + ": "
                + (resultado == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(resultado));
        return direcciones;
    }
    for (const addrinfo* a = lista.get(); a; a = a->ai_next) {
        char texto[NI_MAXHOST];
        // An address that cannot be turned back into numeric text is skipped, not reported.
        if (getnameinfo(a->ai_addr, a->ai_addrlen, texto, sizeof texto, nullptr, 0, NI_NUMERICHOST)
            == 0)
            direcciones.emplace_back(texto);
    }
    if (direcciones.empty())
        error = "cannot resolve " + nombre + ": no address";
    return direcciones;
}

bool ServidoresBD::esNumerica(const std::string& nombre)
{
    addrinfo pistas{};
    pistas.ai_family = AF_UNSPEC;
    pistas.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST keeps getaddrinfo from querying any resolver.
    pistas.ai_flags = AI_NUMERICHOST;
    addrinfo* primera = nullptr;
    const int resultado = getaddrinfo(nombre.c_str(), nullptr, &pistas, &primera);
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> lista(primera, &freeaddrinfo);
    return resultado == 0;
}

std::string ServidoresBD::paraConexion(const std::string& direccion)
{
    // Numeric IPv4 text never holds a colon, so a colon marks IPv6.
    if (direccion.find(':') != std::string::npos)
        return "[" + direccion + "]";
    return direccion;
}

std::chrono::steady_clock::duration ServidoresBD::parte(std::chrono::steady_clock::duration restante,
                                                         std::size_t pendientes)
{
    // An even share of what is left: a host that hangs costs no more than
    // its share, one that refuses at once leaves its share to those after it,
    // and the last attempt gets all that remains. With one host it has the
    // whole budget, as before.
    if (restante <= std::chrono::steady_clock::duration::zero())
        return std::chrono::steady_clock::duration::zero();
    if (pendientes <= 1)
        return restante;
    // With 5 s left and 3 attempts pending, this one gets about 1.67 s. If it fails at once, the
    // next gets 5 s / 2 = 2.5 s. The integer division drops any remainder ticks.
    return restante / static_cast<std::chrono::steady_clock::duration::rep>(pendientes);
}
