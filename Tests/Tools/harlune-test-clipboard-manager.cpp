// A minimal clipboard manager for the tests, as a desktop's would be: it owns CLIPBOARD_MANAGER,
// and when a clipboard owner leaving asks it to save the clipboard (SAVE_TARGETS), it reads the
// text from that owner, prints "saved: <text>", flushed, answers, and from then on serves the
// text as the clipboard's owner itself.
//
//   harlune-test-clipboard-manager [--read-on-change]
//       Prints "ready" once it owns CLIPBOARD_MANAGER. Runs until killed. With
//       --read-on-change it also reads the text at once each time another client takes the
//       clipboard, as a clipboard history does, and prints "read: <text>".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Atoms {
    Atom manager, clipboard, saveTargets, targets, utf8, property;
};

void say(const std::string& line)
{
    std::fputs((line + '\n').c_str(), stdout);
    std::fflush(stdout);
}

void answer(Display* display, const XSelectionRequestEvent& request, Atom property)
{
    XEvent reply = {};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
}

// The clipboard's UTF-8 text from its current owner, which keeps serving while it waits for us.
std::string readClipboard(Display* display, Window window, const Atoms& atoms, Time time)
{
    XConvertSelection(display, atoms.clipboard, atoms.utf8, atoms.property, window, time);
    XEvent event;
    do
        XNextEvent(display, &event);
    while (event.type != SelectionNotify);
    if (event.xselection.property == None)
        return {};
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, atoms.property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
        &left, &data);
    std::string text(reinterpret_cast<const char*>(data), data ? count : 0);
    XFree(data);
    return text;
}

// Serves the saved text to another client's paste.
void serveClipboard(Display* display, const XSelectionRequestEvent& request, const Atoms& atoms,
    const std::string& text)
{
    const Atom property = request.property == None ? request.target : request.property;
    if (request.target == atoms.targets) {
        const Atom offered[] = {atoms.targets, atoms.utf8, XA_STRING};
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(offered), 3);
    } else if (request.target == atoms.utf8 || request.target == XA_STRING) {
        XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
            reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    } else {
        answer(display, request, None);
        return;
    }
    answer(display, request, property);
}

// The event number of a clipboard owner change, or 0 when not asked for (or no XFixes).
int watchClipboardOwner(Display* display, Window window, const Atoms& atoms)
{
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension(display, &eventBase, &errorBase))
        return 0;
    XFixesSelectSelectionInput(display, window, atoms.clipboard, XFixesSetSelectionOwnerNotifyMask);
    return eventBase + XFixesSelectionNotify;
}

} // namespace

int main(int argc, char** argv)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("no display\n", stderr);
        return 1;
    }
    const Atoms atoms{XInternAtom(display, "CLIPBOARD_MANAGER", False), XInternAtom(display, "CLIPBOARD", False),
        XInternAtom(display, "SAVE_TARGETS", False), XInternAtom(display, "TARGETS", False),
        XInternAtom(display, "UTF8_STRING", False), XInternAtom(display, "HARLUNE_TEST_SAVED", False)};
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, atoms.manager, window, CurrentTime);
    if (XGetSelectionOwner(display, atoms.manager) != window) {
        std::fputs("could not own CLIPBOARD_MANAGER\n", stderr);
        return 1;
    }
    const bool readOnChange = argc > 1 && std::strcmp(argv[1], "--read-on-change") == 0;
    const int ownerChanged = readOnChange ? watchClipboardOwner(display, window, atoms) : 0;
    if (readOnChange && !ownerChanged) {
        std::fputs("no XFixes\n", stderr);
        return 1;
    }
    say("ready");
    std::string saved;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (ownerChanged && event.type == ownerChanged) {
            const auto& change = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            if (change.owner != None && change.owner != window)
                say("read: " + readClipboard(display, window, atoms, change.selection_timestamp));
            continue;
        }
        if (event.type != SelectionRequest)
            continue;
        const XSelectionRequestEvent request = event.xselectionrequest;
        if (request.selection == atoms.clipboard) {
            serveClipboard(display, request, atoms, saved);
        } else if (request.selection == atoms.manager && request.target == atoms.saveTargets) {
            saved = readClipboard(display, window, atoms, request.time);
            say("saved: " + saved);
            XSetSelectionOwner(display, atoms.clipboard, window, CurrentTime);
            answer(display, request, request.property);
        } else {
            answer(display, request, None);
        }
    }
}
