/*
 * Recursive pre-order walks over a GTK widget tree, all built on hijos, which lists a container's
 * direct children: buscar stops at the first name match, while recogerEtiquetas visits every node.
 */
#include "support/ArbolWidgets.h"

#include <gtkmm/container.h>
#include <gtkmm/label.h>

std::vector<Gtk::Widget*> ArbolWidgets::hijos(Gtk::Widget& widget)
{
    std::vector<Gtk::Widget*> lista;
    // Non-containers yield an empty list, which ends the recursion of both walks.
    if (auto* contenedor = dynamic_cast<Gtk::Container*>(&widget))
        for (Gtk::Widget* hijo : contenedor->get_children())
            lista.push_back(hijo);
    return lista;
}

Gtk::Widget* ArbolWidgets::buscar(Gtk::Widget& raiz, const std::string& nombre)
{
    if (raiz.get_name() == nombre)
        return &raiz;
    for (Gtk::Widget* hijo : hijos(raiz))
        if (Gtk::Widget* encontrado = buscar(*hijo, nombre))
            return encontrado;
    return nullptr;
}

void ArbolWidgets::recogerEtiquetas(Gtk::Widget& widget, std::vector<std::string>& textos)
{
    if (auto* etiqueta = dynamic_cast<Gtk::Label*>(&widget))
        textos.push_back(etiqueta->get_text());
    for (Gtk::Widget* hijo : hijos(widget))
        recogerEtiquetas(*hijo, textos);
}
