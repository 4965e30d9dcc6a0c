// Pieces the settings window and its pages build their forms from, so that
// the names the style sheets and tests look for are made in one way.
#pragma once

#include <QGridLayout>
#include <QString>
#include <QWidget>

namespace settingsform {

template <typename T>
T* Named(T* object, const char* name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// The form's one layout: a grid without spacing or margins that lays its
// single child over the whole form.
inline QGridLayout* WholeFormGrid(QWidget* form)
{
    auto* grid = Named(new QGridLayout(form), "gridLayout");
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    return grid;
}

// The background a settings page draws its rows on, filling the page.
inline QWidget* PageBackground(QWidget* page)
{
    QGridLayout* grid = WholeFormGrid(page);
    auto* background = Named(new QWidget(page), "widget_background");
    grid->addWidget(background, 0, 0);
    return background;
}

}  // namespace settingsform
