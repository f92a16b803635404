// A call out to the controller made for the user (a write, a custom event).
//
// The application may let go of a whole form from the notification of such a
// call, while the Qt control that started it (a line edit handling a key, a
// button handling a click) is still on the stack and goes on using itself
// once the signal returns. A view whose last owner lets go of it while a call
// out is under way is therefore deleted once control is back in the event
// loop, not at once (UIHelper::CreateKytViewByName).
//
// Views live on the GUI thread; the count is per thread all the same.
#pragma once

namespace Kyt {

class ViewCallOut {
public:
    ViewCallOut();
    ~ViewCallOut();
    ViewCallOut(const ViewCallOut&) = delete;
    ViewCallOut& operator=(const ViewCallOut&) = delete;

    // Whether a call out is under way on this thread.
    static bool Active();
};

} // namespace Kyt
