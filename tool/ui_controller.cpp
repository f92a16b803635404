/*
 * Makes the shared signal hub; its flag is stored before the signal, so repeating slots cannot
 * loop.
 */
#include "ui_controller.h"

namespace Kyt
{

UIController* UIController::instance()
{
    static UIController* const hub = new UIController;
    return hub;
}

void UIController::SetAutoUpdateStatus(bool status)
{
    if (status == autoUpdate)
    {
        return;
    }
    autoUpdate = status;
    emit AutoUpdateStatusChanged(status);
}

} // namespace Kyt
