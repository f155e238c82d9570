#pragma once

#include <libglademm/xml.h>

#include <string>

/// The window's layout files and icons, in the data folder "src" inside the
/// installation folder, and the widgets loaded from them.
class CargaGlade {
public:
    CargaGlade() = delete;

    static std::string getDataDir();
    static std::string getGladeFile(std::string nombre);
    static std::string getIconoFile(std::string nombre);

    /// Loads the subtree rooted at `raiz` from a layout file and fills the
    /// caller's pointers: pairs of a widget name and the address of a pointer
    /// of the widget's class, ended by a null name. A layout that cannot be
    /// loaded is reported on standard error and leaves every pointer null.
    template <typename... Pares>
    static void getWidgetGlade(const std::string& fichero, const char* raiz, const char* nombre,
                               Pares... pares)
    {
        const Glib::RefPtr<Gnome::Glade::Xml> xml = cargarGlade(fichero, raiz);
        buscarWidgets(xml, nombre, pares...);
    }

private:
    static Glib::RefPtr<Gnome::Glade::Xml> cargarGlade(const std::string& fichero,
                                                       const char* raiz);

    static void buscarWidgets(const Glib::RefPtr<Gnome::Glade::Xml>&, const char*) {}
    static void buscarWidgets(const Glib::RefPtr<Gnome::Glade::Xml>&, std::nullptr_t) {}

    template <typename T, typename... Resto>
    static void buscarWidgets(const Glib::RefPtr<Gnome::Glade::Xml>& xml, const char* nombre,
                              T** destino, Resto... resto)
    {
        if (nombre == nullptr)
            return;
        *destino = nullptr;
        if (xml)
            xml->get_widget(nombre, *destino);
        buscarWidgets(xml, resto...);
    }
};
