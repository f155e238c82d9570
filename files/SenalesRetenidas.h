#pragma once

#include <signal.h>

/// Holds SIGTERM, SIGINT and SIGHUP while the object lives: a session that
/// logs out, or a Ctrl+C, waits until the work is done and is honoured then.
/// A kill cannot be held; the install's journal is there for that.
class SenalesRetenidas {
public:
    SenalesRetenidas();
    ~SenalesRetenidas();
    SenalesRetenidas(const SenalesRetenidas&) = delete;
    SenalesRetenidas& operator=(const SenalesRetenidas&) = delete;

private:
    sigset_t anteriores;
};
