/*
 * Builds the paths of the window's layout files and icons under the data folder "src" of the
 * installation folder, and loads a layout subtree. A layout that fails to load yields an empty
 * reference, which getWidgetGlade then treats as no widgets found.
 */
#include "ui/CargaGlade.h"

#include "platform/Plataforma.h"

#include <glibmm/miscutils.h>

#include <iostream>

std::string CargaGlade::getDataDir()
{
    return Glib::build_filename(Plataforma::directorioInstalacion(), "src");
}

std::string CargaGlade::getGladeFile(std::string nombre)
{
    return Glib::build_filename(getDataDir(), "Glade", nombre);
}

std::string CargaGlade::getIconoFile(std::string nombre)
{
    return Glib::build_filename(getDataDir(), "Iconos", nombre);
}

Glib::RefPtr<Gnome::Glade::Xml> CargaGlade::cargarGlade(const std::string& fichero,
                                                            const char* raiz)
{
    try {
        // An empty root name loads the whole file.
        return Gnome::Glade::Xml::create(fichero, raiz ? raiz : "", "");
    } catch (const Glib::Exception& error) {
        // Gnome::Glade::XmlError for a missing or broken layout file.
        std::cerr << error.what() << std::endl;
    }
    return Glib::RefPtr<Gnome::Glade::Xml>();
}
