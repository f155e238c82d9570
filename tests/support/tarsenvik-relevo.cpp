// A TCP relay on 127.0.0.1 for the benchmark of a broken download: every
// connection to it is relayed to 127.0.0.1:DESTINO; once CORTE bytes in all
// have gone from the server to the clients, that connection is dropped, once
// (0: never). The bytes served so far are written to CUENTA whenever a
// connection ends and when the relay stops (SIGTERM or SIGINT).
//
// usage: tarsenvik-relevo ESCUCHA DESTINO CORTE CUENTA
//   ESCUCHA 0 picks a free port, printed on the first line of standard output.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Set only by the signal handler. The main loop checks it after every poll wakeup, at most 200 ms
// later.
volatile sig_atomic_t parar = 0;

void alParar(int)
{
    parar = 1;
}

// One relayed connection: the socket accepted from the client and its own socket to DESTINO. A
// cliente of -1 marks it closed and due for removal.
struct Par {
    int cliente;
    int servidor;
};

// Writes every byte, or fails. MSG_NOSIGNAL turns a write to a closed peer into an error rather
// than a SIGPIPE that would end the relay. EINTR is retried, and zero or any other error returns
// false.
bool escribirTodo(int fd, const char* datos, size_t cantidad)
{
    while (cantidad > 0) {
        const ssize_t escritos = send(fd, datos, cantidad, MSG_NOSIGNAL);
        if (escritos < 0 && errno == EINTR)
            continue;
        if (escritos <= 0)
            return false;
        datos += escritos;
        cantidad -= static_cast<size_t>(escritos);
    }
    return true;
}

// A loopback address in network byte order; port 0 lets the kernel pick one when bound.
sockaddr_in local(int puerto)
{
    sockaddr_in direccion{};
    direccion.sin_family = AF_INET;
    direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    direccion.sin_port = htons(static_cast<uint16_t>(puerto));
    return direccion;
}

// Opened with "w", so the file holds only the latest count. If it cannot be opened, the count is
// skipped.
void anotar(const char* cuenta, long long servidos)
{
    FILE* fichero = std::fopen(cuenta, "w");
    if (fichero == nullptr)
        return;
    std::fprintf(fichero, "%lld\n", servidos);
    std::fclose(fichero);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: tarsenvik-relevo ESCUCHA DESTINO CORTE CUENTA\n");
        return 2;
    }
    const int puerto = std::atoi(argv[1]);
    const int destino = std::atoi(argv[2]);
    // Cleared to 0 after the first cut, which is why only one connection is ever dropped.
    long long corte = std::atoll(argv[3]);
    const char* cuenta = argv[4];
    signal(SIGTERM, alParar);
    signal(SIGINT, alParar);

    const int escucha = socket(AF_INET, SOCK_STREAM, 0);
    const int si = 1;
    // SO_REUSEADDR lets a port still in TIME_WAIT from an earlier run be bound again.
    setsockopt(escucha, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
    sockaddr_in direccion = local(puerto);
    socklen_t largo = sizeof direccion;
    // getsockname reads back the port actually bound, which is what gets printed when ESCUCHA is
    // 0.
    if (bind(escucha, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion) != 0
        || listen(escucha, 16) != 0
        || getsockname(escucha, reinterpret_cast<sockaddr*>(&direccion), &largo) != 0) {
        std::perror("tarsenvik-relevo");
        return 1;
    }
    std::printf("%d\n", ntohs(direccion.sin_port));
    // Flushed so that a parent reading through a pipe gets the port before the relay blocks in
    // poll.
    std::fflush(stdout);

    long long servidos = 0;
    // The count file holds 0 from the start, before any connection.
    anotar(cuenta, servidos);
    std::vector<Par> pares;
    std::vector<char> bloque(256 * 1024);
    while (!parar) {
        // Rebuilt every round, because pares changes. Index 0 is the listener; pair i has its
        // client at 1+2i and its server at 2+2i.
        std::vector<pollfd> fds{{escucha, POLLIN, 0}};
        for (const Par& p : pares) {
            fds.push_back({p.cliente, POLLIN, 0});
            fds.push_back({p.servidor, POLLIN, 0});
        }
        // A timeout, or a poll interrupted by a signal, goes back to check `parar`.
        if (poll(fds.data(), fds.size(), 200) <= 0)
            continue;
        bool terminada = false;
        for (size_t i = 0; i < pares.size(); ++i) {
            Par& p = pares[i];
            bool cerrar = false;
            if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t leidos = recv(p.cliente, bloque.data(), bloque.size(), 0);
                cerrar = leidos <= 0
                         || !escribirTodo(p.servidor, bloque.data(), static_cast<size_t>(leidos));
            }
            if (!cerrar && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t leidos = recv(p.servidor, bloque.data(), bloque.size(), 0);
                if (leidos <= 0) {
                    cerrar = true;
                } else {
                    size_t enviar = static_cast<size_t>(leidos);
                    // Example: with corte 1000, servidos 800 and 500 bytes read, 800+500 ≥ 1000,
                    // so only 200 bytes go out, bringing the total to exactly 1000. The rest of
                    // the block is discarded and this pair is closed.
                    if (corte > 0 && servidos + leidos >= corte) {
                        enviar = static_cast<size_t>(corte - servidos);
                        corte = 0;
                        cerrar = true;
                    }
                    if (!escribirTodo(p.cliente, bloque.data(), enviar))
                        cerrar = true;
                    servidos += static_cast<long long>(enviar);
                }
            }
            if (cerrar) {
                close(p.cliente);
                close(p.servidor);
                // Pairs are only marked here. pares keeps its size until the loop ends, so the fds
                // indexes stay valid.
                p.cliente = -1;
                terminada = true;
            }
        }
        if (terminada) {
            std::vector<Par> abiertos;
            for (const Par& p : pares)
                if (p.cliente >= 0)
                    abiertos.push_back(p);
            pares.swap(abiertos);
            anotar(cuenta, servidos);
        }
        // A new connection is accepted after the existing pairs are handled, so its pair has no
        // entry in this round's fds.
        if (fds[0].revents & POLLIN) {
            const int cliente = accept(escucha, nullptr, nullptr);
            if (cliente < 0)
                continue;
            const int servidor = socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in hacia = local(destino);
            // A blocking connect: if the destination refuses, the client that was just accepted is
            // closed as well.
            if (connect(servidor, reinterpret_cast<const sockaddr*>(&hacia), sizeof hacia) != 0) {
                close(servidor);
                close(cliente);
                continue;
            }
            pares.push_back({cliente, servidor});
        }
    }
    // On SIGTERM or SIGINT, every open pair is closed and the final count is written.
    for (const Par& p : pares) {
        close(p.cliente);
        close(p.servidor);
    }
    anotar(cuenta, servidos);
    return 0;
}
