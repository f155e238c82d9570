#pragma once

#include "files/CerrojoCarpeta.h"
#include "files/ConfigLauncher.h"

#include <optional>

#include <string>

/// What every start does before anything may be offered, with a display or
/// without one: waits for any install or recovery of this installation that
/// another launcher is running, takes the user's lock, removes what writes
/// cut short left in the settings folder, and finishes or undoes an install
/// that was cut short. Needs no display and runs no window events. The
/// user's lock is held while the object lives: until the hand-over, whose
/// exec closes it.
class ArranqueLauncher {
public:
    ArranqueLauncher() = default;
    ArranqueLauncher(const ArranqueLauncher&) = delete;
    ArranqueLauncher& operator=(const ArranqueLauncher&) = delete;

    /// True when this launcher may look for a release and offer it: it holds
    /// the user's lock and nothing is left to recover. Otherwise the reason
    /// is on standard error, unless another launcher of the user simply got
    /// there first.
    bool preparar();
    /// The settings as preparar() found them and recovery left them; only
    /// after preparar() said true. The window starts from these: no second
    /// read at start-up.
    const ConfigLauncher& getConfig() const { return *config; }

    /// Whether a cut install's release number may be stored: one above the
    /// stored number, with the file list its update kept in `carpetaAjustes`
    /// readable and, when it names a release, naming this one. Built with a
    /// release key, only a list the key signed counts, and it must name it.
    static bool numeroAdmisible(int numero, int guardado, const std::string& carpetaAjustes);

private:
    CerrojoCarpeta sesion{std::string()};
    // Made in preparar(), once the installation's lock is held.
    std::optional<ConfigLauncher> config;
};
