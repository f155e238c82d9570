/*
 * Runs a loopback TCP listener that drips a fixed payload to each client, one byte after each
 * pause. The constructor binds and listens, then starts an accepting thread that polls every 50 ms
 * and gives each accepted connection its own thread running atender. One mutex guards parar and
 * the lists of clients and threads, and the condition variable lets the destructor cut a pause
 * short. The destructor sets parar, wakes every waiter and joins the accepting thread before the
 * client threads, so no thread is added while they are joined; only then does it close the
 * sockets.
 */
#include "support/EscuchaGoteo.h"

#include "support/EntornoPruebas.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

EscuchaGoteo::EscuchaGoteo(int puertoPedido, std::string datos, std::chrono::milliseconds pausa)
    : datos(std::move(datos)), pausa(pausa)
{
    escucha = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int si = 1;
    setsockopt(escucha, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
    sockaddr_in direccion{};
    direccion.sin_family = AF_INET;
    direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    direccion.sin_port = htons(static_cast<uint16_t>(puertoPedido));
    // The server that held the port may take a moment to let it go.
    const bool atado = EntornoPruebas::esperar(
        [&] {
            // esperar retries the bind every 20 ms for up to 5 s, so a port still held by a
            // stopped server is taken once it is released.
            return bind(escucha, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion) == 0;
        },
        std::chrono::seconds(5));
    socklen_t largo = sizeof direccion;
    // On any failure escucha becomes -1: escuchando() reports false, puerto stays 0 and the
    // destructor has no socket to close.
    if (!atado || listen(escucha, 16) != 0
        || getsockname(escucha, reinterpret_cast<sockaddr*>(&direccion), &largo) != 0) {
        close(escucha);
        escucha = -1;
        return;
    }
    // getsockname gives the port actually bound; with puertoPedido 0 this is the ephemeral port
    // the kernel chose.
    puerto = ntohs(direccion.sin_port);
    hiloEscucha = std::thread([this] {
        for (;;) {
            pollfd espera{escucha, POLLIN, 0};
            if (poll(&espera, 1, 50) < 0)
                return;
            // parar is checked under the same lock that guards push_back, so once the destructor
            // has set it no further client thread is added.
            const std::lock_guard<std::mutex> cierre(cerrojo);
            if (parar)
                return;
            if (!(espera.revents & POLLIN))
                continue;
            const int cliente = accept4(escucha, nullptr, nullptr, SOCK_CLOEXEC);
            if (cliente < 0)
                continue;
            ++aceptadas;
            clientes.push_back(cliente);
            hilos.emplace_back([this, cliente] { atender(cliente); });
        }
    });
}

EscuchaGoteo::~EscuchaGoteo()
{
    {
        const std::lock_guard<std::mutex> cierre(cerrojo);
        parar = true;
    }
    aviso.notify_all();
    if (hiloEscucha.joinable())
        hiloEscucha.join();
    for (std::thread& hilo : hilos)
        hilo.join();
    for (const int cliente : clientes)
        close(cliente);
    if (escucha >= 0)
        close(escucha);
}

void EscuchaGoteo::atender(int cliente)
{
    std::unique_lock<std::mutex> cierre(cerrojo);
    for (const char byte : datos) {
        // wait_for releases the mutex while it waits and returns true as soon as parar is set, so
        // a stop is not delayed until the pause ends.
        if (aviso.wait_for(cierre, pausa, [this] { return parar; }))
            return;
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE in the test
        // process; the sending thread then stops, leaving the socket for the destructor to close.
        if (send(cliente, &byte, 1, MSG_NOSIGNAL) != 1)
            return;
        ++enviados;
    }
}
