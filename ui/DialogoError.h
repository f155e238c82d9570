#pragma once

#include <string>

/// The error dialog: modal, with the error icon and a Close button.
class DialogoError {
public:
    DialogoError() = delete;

    /// Shows `mensaje` under `titulo` and returns once the user has closed it.
    static void mostrar(std::string mensaje, std::string titulo);
};
