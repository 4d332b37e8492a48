/* A seat for a headless weston that a test steers: a touchscreen, a pointer
 * and a keyboard (no pointer when $MRF_TEST_SEAT_POINTER is 0), driven
 * through the Unix socket at $MRF_TEST_SEAT_SOCKET.
 * Each request is a line; each answer ends with "ok" once the compositor has
 * taken the input and sent it on to the client under it, or "error ...".
 *   tap X Y     a touch point goes down and up at X,Y (output coordinates)
 *   point X Y   the pointer jumps to X,Y in one motion
 *   click       a left button press and release where the pointer is
 *   key CODE    a press and release of a Linux key code
 *   down X Y, up   the same in two steps
 *   windows     "window X Y W H" for each toplevel or pop-up that may take
 *               input, topmost first, by its window geometry (no shadow)
 *   pick X Y    the same line for the one that input at X,Y would go to, if
 *               any: a surface takes none until the compositor knows its
 *               place and input region                                     */
#define _GNU_SOURCE /* accept4 */
#include <errno.h>
#include <libweston-desktop/libweston-desktop.h>
#include <libweston/libweston.h>
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <wayland-server.h>

/* What libweston 10 exports for its input backends without installing a
 * header for it. */
void weston_seat_init(struct weston_seat* seat, struct weston_compositor* compositor, const char* name);
int weston_seat_init_pointer(struct weston_seat* seat);
int weston_seat_init_keyboard(struct weston_seat* seat, struct xkb_keymap* keymap);
int weston_seat_init_touch(struct weston_seat* seat);
struct weston_touch_device* weston_touch_create_touch_device(struct weston_touch* touch, const char* syspath,
                                                             void* backend_data,
                                                             const struct weston_touch_device_ops* ops);
struct weston_point2d_device_normalized;
void notify_touch_normalized(struct weston_touch_device* device, const struct timespec* time, int touch_id,
                             double x, double y, const struct weston_point2d_device_normalized* norm,
                             int touch_type);
void notify_touch_frame(struct weston_touch_device* device);
void notify_motion_absolute(struct weston_seat* seat, const struct timespec* time, double x, double y);
void notify_button(struct weston_seat* seat, const struct timespec* time, int32_t button,
                   enum wl_pointer_button_state state);
void notify_pointer_frame(struct weston_seat* seat);
void notify_key(struct weston_seat* seat, const struct timespec* time, uint32_t key,
                enum wl_keyboard_key_state state, enum weston_key_state_update update_state);

struct test_seat {
  struct weston_compositor* compositor;
  struct weston_seat seat;
  struct weston_touch_device* touchscreen;
  int listening;
  /* One test at a time talks to the seat. */
  int peer;
  struct wl_event_source* peer_source;
  char request[1024];
  size_t used;
};

static struct test_seat test_seat;

static void answer(struct test_seat* s, const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t n = write(s->peer, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= (size_t)n;
  }
}

static void touch(struct test_seat* s, int type, double x, double y) {
  struct timespec now;
  weston_compositor_get_time(&now);
  notify_touch_normalized(s->touchscreen, &now, 0, x, y, NULL, type);
  notify_touch_frame(s->touchscreen);
}

static void button(struct test_seat* s, enum wl_pointer_button_state state) {
  struct timespec now;
  weston_compositor_get_time(&now);
  notify_button(&s->seat, &now, BTN_LEFT, state);
  notify_pointer_frame(&s->seat);
}

static void key(struct test_seat* s, uint32_t code, enum wl_keyboard_key_state state) {
  struct timespec now;
  weston_compositor_get_time(&now);
  notify_key(&s->seat, &now, code, state, STATE_UPDATE_AUTOMATIC);
}

static void describe(struct test_seat* s, struct weston_view* view) {
  struct weston_desktop_surface* window = weston_surface_get_desktop_surface(view->surface);
  if (!window || !weston_view_is_mapped(view)) return;
  struct weston_geometry geometry = weston_desktop_surface_get_geometry(window);
  float x = 0, y = 0;
  weston_view_to_global_float(view, (float)geometry.x, (float)geometry.y, &x, &y);
  char line[128];
  snprintf(line, sizeof line, "window %d %d %d %d\n", (int)x, (int)y, geometry.width, geometry.height);
  answer(s, line);
}

/* The views input may go to: the compositor picks among these, a list it
 * rebuilds as it repaints, so a surface just mapped is not on it at once. */
static void list_windows(struct test_seat* s) {
  struct weston_view* view;
  wl_list_for_each(view, &s->compositor->view_list, link) describe(s, view);
}

static void perform(struct test_seat* s, const char* line) {
  double x = 0, y = 0;
  unsigned code = 0;
  if (sscanf(line, "tap %lf %lf", &x, &y) == 2) {
    touch(s, WL_TOUCH_DOWN, x, y);
    touch(s, WL_TOUCH_UP, x, y);
  } else if (sscanf(line, "down %lf %lf", &x, &y) == 2) {
    touch(s, WL_TOUCH_DOWN, x, y);
  } else if (strcmp(line, "up") == 0) {
    touch(s, WL_TOUCH_UP, 0, 0);
  } else if (sscanf(line, "point %lf %lf", &x, &y) == 2) {
    struct timespec now;
    weston_compositor_get_time(&now);
    notify_motion_absolute(&s->seat, &now, x, y);
    notify_pointer_frame(&s->seat);
  } else if (strcmp(line, "click") == 0) {
    button(s, WL_POINTER_BUTTON_STATE_PRESSED);
    button(s, WL_POINTER_BUTTON_STATE_RELEASED);
  } else if (sscanf(line, "key %u", &code) == 1) {
    key(s, code, WL_KEYBOARD_KEY_STATE_PRESSED);
    key(s, code, WL_KEYBOARD_KEY_STATE_RELEASED);
  } else if (strcmp(line, "windows") == 0) {
    list_windows(s);
  } else if (sscanf(line, "pick %lf %lf", &x, &y) == 2) {
    wl_fixed_t sx, sy;
    struct weston_view* view = weston_compositor_pick_view(s->compositor, wl_fixed_from_double(x),
                                                           wl_fixed_from_double(y), &sx, &sy);
    if (view) describe(s, view);
  } else {
    answer(s, "error unknown request\n");
    return;
  }
  /* The input is in the client's queue once its events are flushed. */
  wl_display_flush_clients(s->compositor->wl_display);
  weston_log("test seat: %s\n", line);
  answer(s, "ok\n");
}

static void drop_peer(struct test_seat* s) {
  wl_event_source_remove(s->peer_source);
  s->peer_source = NULL;
  close(s->peer);
  s->peer = -1;
  s->used = 0;
}

static int peer_readable(int fd, uint32_t mask, void* data) {
  struct test_seat* s = data;
  (void)mask;
  ssize_t n = read(fd, s->request + s->used, sizeof s->request - s->used - 1);
  if (n <= 0) {
    drop_peer(s);
    return 0;
  }
  s->used += (size_t)n;
  s->request[s->used] = '\0';
  char* start = s->request;
  for (char* end; (end = strchr(start, '\n'));) {
    *end = '\0';
    perform(s, start);
    start = end + 1;
  }
  s->used = strlen(start);
  memmove(s->request, start, s->used + 1);
  /* A line longer than the buffer is no request of ours. */
  if (s->used == sizeof s->request - 1) drop_peer(s);
  return 0;
}

static int accept_peer(int fd, uint32_t mask, void* data) {
  struct test_seat* s = data;
  (void)mask;
  int peer = accept4(fd, NULL, NULL, SOCK_CLOEXEC);
  if (peer < 0) return 0;
  if (s->peer >= 0) drop_peer(s);
  s->peer = peer;
  s->peer_source = wl_event_loop_add_fd(wl_display_get_event_loop(s->compositor->wl_display), peer,
                                        WL_EVENT_READABLE, peer_readable, s);
  return 0;
}

static int listen_at(const char* path) {
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  if (strlen(path) >= sizeof address.sun_path) return -1;
  strcpy(address.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  unlink(path);
  if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* argc, char* argv[]) {
  (void)argc;
  (void)argv;
  struct test_seat* s = &test_seat;
  const char* path = getenv("MRF_TEST_SEAT_SOCKET");
  if (!path) {
    weston_log("test seat: MRF_TEST_SEAT_SOCKET is not set\n");
    return -1;
  }
  s->compositor = compositor;
  s->peer = -1;
  weston_seat_init(&s->seat, compositor, "test-seat");
  /* A touchscreen alone where asked: GTK 4.8 was seen to leave a menu opened
   * by touch undrawn now and then when the compositor's pointer entered the
   * window meanwhile. */
  const char* pointer = getenv("MRF_TEST_SEAT_POINTER");
  if (!pointer || strcmp(pointer, "0") != 0) weston_seat_init_pointer(&s->seat);
  weston_seat_init_keyboard(&s->seat, NULL);
  weston_seat_init_touch(&s->seat);
  s->touchscreen = weston_touch_create_touch_device(weston_seat_get_touch(&s->seat),
                                                    "/dev/mrf-test-touchscreen", NULL, NULL);
  /* Last: a test that can connect finds the seat complete. */
  s->listening = listen_at(path);
  if (s->listening < 0) {
    weston_log("test seat: cannot listen at %s: %s\n", path, strerror(errno));
    return -1;
  }
  wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display), s->listening, WL_EVENT_READABLE,
                       accept_peer, s);
  weston_log("test seat: listening at %s\n", path);
  return 0;
}
