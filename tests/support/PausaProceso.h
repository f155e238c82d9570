#pragma once

#include <sys/types.h>

/// Stops a process (SIGSTOP) for the life of the object and lets it go on
/// (SIGCONT) when the object goes. A server stopped so still has its
/// connections accepted by the kernel, and answers none of them.
class PausaProceso {
public:
    explicit PausaProceso(pid_t proceso);
    ~PausaProceso();
    PausaProceso(const PausaProceso&) = delete;
    PausaProceso& operator=(const PausaProceso&) = delete;

    bool pausado() const { return proceso > 0; }

private:
    pid_t proceso;  // -1 when it could not be stopped
};
