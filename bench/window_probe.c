/* Measures how long a window takes to answer, from outside the program: every 100 ms it sends
 * the window manager's ping (_NET_WM_PING) to the first top-level window whose name starts
 * with PREFIX and waits for the reply, which a Qt program sends from its event loop. Each
 * answered ping is one line "sent_ms reply_ms" (sent: milliseconds since the epoch) in
 * OUT_FILE; a ping still unanswered when the probe is stopped (SIGTERM) is written with the
 * time it has waited. To receive the replies the probe acts as the window manager of an
 * otherwise empty X server (Xvfb): it maps and places windows as they ask.
 * Usage: window_probe PREFIX OUT_FILE */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

static volatile sig_atomic_t stop = 0;

static void on_term(int signal_number) {
    (void)signal_number;
    stop = 1;
}

static long long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static int redirect_error = 0;
static int on_error(Display* display, XErrorEvent* error) {
    (void)display;
    if (error->request_code == 2 /* ChangeWindowAttributes */)
        redirect_error = 1;
    return 0; /* windows that went away meanwhile */
}

static Window find_window(Display* display, Window root, const char* prefix) {
    Window parent, *children = NULL, found = 0;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = NULL;
        if (XFetchName(display, children[i], &name) && name) {
            if (strncmp(name, prefix, strlen(prefix)) == 0)
                found = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s PREFIX OUT_FILE\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no X display\n");
        return 1;
    }
    FILE* out = fopen(argv[2], "w");
    if (!out)
        return 1;
    signal(SIGTERM, on_term);
    signal(SIGINT, on_term);
    XSetErrorHandler(on_error);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(display, False);
    if (redirect_error) {
        fprintf(stderr, "another window manager is running\n");
        return 1;
    }
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);

    Window target = 0;
    long long sent = 0, next = 0;
    int waiting = 0;
    while (!stop) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapRequest) {
                XMapWindow(display, event.xmaprequest.window);
            } else if (event.type == ConfigureRequest) {
                const XConfigureRequestEvent* r = &event.xconfigurerequest;
                XWindowChanges changes = {r->x,          r->y,       r->width, r->height,
                                          r->border_width, r->above, r->detail};
                XConfigureWindow(display, r->window, (unsigned int)r->value_mask, &changes);
            } else if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                       (Atom)event.xclient.data.l[0] == ping && waiting) {
                fprintf(out, "%lld %lld\n", sent, now_ms() - sent);
                fflush(out);
                waiting = 0;
            } else if (event.type == DestroyNotify && event.xdestroywindow.window == target) {
                target = 0;
                waiting = 0;
            }
        }
        const long long now = now_ms();
        if (!target)
            target = find_window(display, root, argv[1]);
        if (target && !waiting && now >= next) {
            XEvent message;
            memset(&message, 0, sizeof message);
            message.xclient.type = ClientMessage;
            message.xclient.window = target;
            message.xclient.message_type = protocols;
            message.xclient.format = 32;
            message.xclient.data.l[0] = (long)ping;
            /* One ping is out at a time, so the reply needs no number; CurrentTime leaves
             * the program's idea of the server time alone. */
            message.xclient.data.l[1] = CurrentTime;
            message.xclient.data.l[2] = (long)target;
            XSendEvent(display, target, False, NoEventMask, &message);
            XFlush(display);
            sent = now;
            next = now + 100;
            waiting = 1;
        }
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(display), &fds);
        struct timeval timeout = {0, 5000};
        select(ConnectionNumber(display) + 1, &fds, NULL, NULL, &timeout);
    }
    if (waiting)
        fprintf(out, "%lld %lld unanswered\n", sent, now_ms() - sent);
    fclose(out);
    XCloseDisplay(display);
    return 0;
}
