#pragma once

#include <string>
#include <vector>

namespace Gtk {
class Widget;
}

/// Walks a window's widget tree as the user sees it, for the GUI tests.
class ArbolWidgets {
public:
    ArbolWidgets() = delete;

    /// The direct children of a container; none for any other widget.
    static std::vector<Gtk::Widget*> hijos(Gtk::Widget& widget);
    /// The first widget below `raiz` (itself included) with that name; the
    /// layout loader names every widget after its name in the layout file.
    static Gtk::Widget* buscar(Gtk::Widget& raiz, const std::string& nombre);
    /// Appends the text of every label below `widget`, in tree order.
    static void recogerEtiquetas(Gtk::Widget& widget, std::vector<std::string>& textos);
};
