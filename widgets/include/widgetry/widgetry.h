// Widgetry: the widget library's facade.
//
// Init registers the library's view classes for creation by name, under their
// qualified ("Kyt::KytLabel") and short ("KytLabel") names. The application
// registers its own view classes with RegisterView (after
// Q_DECLARE_METATYPE of the class), so that descriptors can name them too.
#pragma once

#include <widgetry/export.h>
#include <widgetry/kyt_view.h>

#include <QMetaType>

#include <type_traits>

class WIDGETRY_EXPORT Widgetry {
public:
    Widgetry();
    Widgetry(const Widgetry&);
    Widgetry& operator=(const Widgetry&);

    // Registers the view classes; call once before creating views.
    static void Init();
    // Sets the library's embedded style sheet on the application.
    static void loadStyleSheet();

    // Makes the view class T creatable by its qualified meta-type name and by shortName.
    template<class T>
    static void RegisterView(const char* shortName)
    {
        static_assert(std::is_base_of<Kyt::KytView, T>::value, "only view classes are created by name");
        const int typeId = qRegisterMetaType<T>();
        qRegisterMetaType<T>(shortName);
        RegisterViewType(typeId, [](void* object) -> Kyt::KytView* { return static_cast<T*>(object); });
    }

    // The view behind a meta-type id, or null when the type is no registered view class.
    using ViewCast = Kyt::KytView* (*)(void* object);
    static ViewCast ViewCastOf(int typeId);

private:
    static void RegisterViewType(int typeId, ViewCast cast);
};
