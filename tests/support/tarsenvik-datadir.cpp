// Prints the launcher's data, layout and image paths as the running executable
// computes them, one per line.
#include "ui/CargaGlade.h"

#include <iostream>

int main()
{
    std::cout << CargaGlade::getDataDir() << '\n'
              << CargaGlade::getGladeFile("DialogoNotasActualiza.glade") << '\n'
              << CargaGlade::getIconoFile("error.png") << std::endl;
    return 0;
}
