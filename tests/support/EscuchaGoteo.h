#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/// A TCP listener on 127.0.0.1 that answers every connection with `datos`,
/// one byte at a time with `pausa` before each, then keeps it open and
/// silent: a server slow enough to pass every per-read time limit.
class EscuchaGoteo {
public:
    /// `puerto` 0: an ephemeral port. Waits a bounded time for a port that a
    /// stopped server may still hold.
    EscuchaGoteo(int puerto, std::string datos, std::chrono::milliseconds pausa);
    /// Stops at once, also in the middle of a pause, and closes every connection.
    ~EscuchaGoteo();
    EscuchaGoteo(const EscuchaGoteo&) = delete;
    EscuchaGoteo& operator=(const EscuchaGoteo&) = delete;

    bool escuchando() const { return escucha >= 0; }
    int getPuerto() const { return puerto; }
    int getAceptadas() const { return aceptadas; }
    /// Bytes sent so far over every connection.
    std::size_t getEnviados() const { return enviados; }

private:
    void atender(int cliente);

    const std::string datos;
    const std::chrono::milliseconds pausa;
    int escucha = -1;
    int puerto = 0;
    std::atomic<int> aceptadas{0};
    std::atomic<std::size_t> enviados{0};
    std::mutex cerrojo;
    std::condition_variable aviso;
    bool parar = false;
    std::vector<int> clientes;       // under cerrojo
    std::vector<std::thread> hilos;  // under cerrojo
    std::thread hiloEscucha;
};
