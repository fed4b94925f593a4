// hand.c: the test's hand on a Wayland compositor. It shows a small window of its own (the place a
// user clicks: a notification's bubble, a panel's icon, a launcher), moves and clicks the seat's pointer
// through the compositor's virtual pointer, and asks for an activation token with the serial of a click
// it received, as a desktop's shell does for the program it activates. Commands, one a line on standard
// input, each answered with one line: "click X Y W H" (a left click at X,Y of an output W x H), "drag X1
// Y1 X2 Y2 W H" (pressed at the first point, moved to the second, released), "token" (the token for the
// last click on its own window: "token T", or "token -" when it had none), "quit". It says "ready" once
// its window is shown.
#define _GNU_SOURCE
#include <linux/input-event-codes.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

enum { kWidth = 160, kHeight = 90 };

static struct wl_display* display;
static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct wl_seat* seat;
static struct xdg_wm_base* wm_base;
static struct xdg_activation_v1* activation;
static struct zwlr_virtual_pointer_manager_v1* pointer_manager;
static struct zwlr_virtual_pointer_v1* virtual_pointer;
static struct wl_pointer* pointer;
static struct wl_surface* surface;
static struct wl_buffer* buffer;
static int configured;
static uint32_t click_serial;  // the last button press on this client's window
static char token[1024];
static int token_done;

static uint32_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

static void wm_ping(void* data, struct xdg_wm_base* base, uint32_t serial) {
  (void)data;
  xdg_wm_base_pong(base, serial);
}
static const struct xdg_wm_base_listener wm_listener = {wm_ping};

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
  (void)data;
  if (strcmp(interface, wl_compositor_interface.name) == 0) {
    compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
  } else if (strcmp(interface, wl_shm_interface.name) == 0) {
    shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
  } else if (strcmp(interface, wl_seat_interface.name) == 0 && !seat) {
    seat = wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5);
  } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
    wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    xdg_wm_base_add_listener(wm_base, &wm_listener, NULL);
  } else if (strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
  } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    pointer_manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  }
}
static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static void pointer_enter(void* d, struct wl_pointer* p, uint32_t serial, struct wl_surface* s, wl_fixed_t x,
                          wl_fixed_t y) {
  (void)d, (void)p, (void)serial, (void)s, (void)x, (void)y;
}
static void pointer_leave(void* d, struct wl_pointer* p, uint32_t serial, struct wl_surface* s) {
  (void)d, (void)p, (void)serial, (void)s;
}
static void pointer_motion(void* d, struct wl_pointer* p, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
  (void)d, (void)p, (void)time, (void)x, (void)y;
}
static void pointer_button(void* d, struct wl_pointer* p, uint32_t serial, uint32_t time, uint32_t button,
                           uint32_t state) {
  (void)d, (void)p, (void)time, (void)button;
  if (state == WL_POINTER_BUTTON_STATE_PRESSED) click_serial = serial;
}
static void pointer_axis(void* d, struct wl_pointer* p, uint32_t time, uint32_t axis, wl_fixed_t value) {
  (void)d, (void)p, (void)time, (void)axis, (void)value;
}
static void pointer_frame(void* d, struct wl_pointer* p) {
  (void)d, (void)p;
}
static void pointer_axis_source(void* d, struct wl_pointer* p, uint32_t source) {
  (void)d, (void)p, (void)source;
}
static void pointer_axis_stop(void* d, struct wl_pointer* p, uint32_t time, uint32_t axis) {
  (void)d, (void)p, (void)time, (void)axis;
}
static void pointer_axis_discrete(void* d, struct wl_pointer* p, uint32_t axis, int32_t discrete) {
  (void)d, (void)p, (void)axis, (void)discrete;
}
// The seat is bound at version 5 at most: these are all the events it sends.
static const struct wl_pointer_listener pointer_listener = {.enter = pointer_enter,
                                                            .leave = pointer_leave,
                                                            .motion = pointer_motion,
                                                            .button = pointer_button,
                                                            .axis = pointer_axis,
                                                            .frame = pointer_frame,
                                                            .axis_source = pointer_axis_source,
                                                            .axis_stop = pointer_axis_stop,
                                                            .axis_discrete = pointer_axis_discrete};

static void seat_capabilities(void* d, struct wl_seat* s, uint32_t capabilities) {
  (void)d;
  if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !pointer) {
    pointer = wl_seat_get_pointer(s);
    wl_pointer_add_listener(pointer, &pointer_listener, NULL);
  }
}
static void seat_name(void* d, struct wl_seat* s, const char* name) {
  (void)d, (void)s, (void)name;
}
static const struct wl_seat_listener seat_listener = {seat_capabilities, seat_name};

static struct wl_buffer* make_buffer(void) {
  const int stride = kWidth * 4, size = stride * kHeight;
  int fd = memfd_create("kelvo-e2e-hand", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) != 0) return NULL;
  uint32_t* pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) return NULL;
  for (int i = 0; i < kWidth * kHeight; ++i) pixels[i] = 0xFFE07020;
  munmap(pixels, size);
  struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
  struct wl_buffer* made =
      wl_shm_pool_create_buffer(pool, 0, kWidth, kHeight, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return made;
}

static void surface_configure(void* d, struct xdg_surface* s, uint32_t serial) {
  (void)d;
  xdg_surface_ack_configure(s, serial);
  wl_surface_attach(surface, buffer, 0, 0);
  wl_surface_damage(surface, 0, 0, kWidth, kHeight);
  wl_surface_commit(surface);
  configured = 1;
}
static const struct xdg_surface_listener surface_listener = {surface_configure};

static void toplevel_configure(void* d, struct xdg_toplevel* t, int32_t w, int32_t h,
                               struct wl_array* states) {
  (void)d, (void)t, (void)w, (void)h, (void)states;
}
static void toplevel_close(void* d, struct xdg_toplevel* t) {
  (void)d, (void)t;
}
// The window manager base is bound at version 1: these are all the events it sends.
static const struct xdg_toplevel_listener toplevel_listener = {.configure = toplevel_configure,
                                                               .close = toplevel_close};

static void token_done_cb(void* d, struct xdg_activation_token_v1* t, const char* given) {
  (void)d, (void)t;
  snprintf(token, sizeof token, "%s", given);
  token_done = 1;
}
static const struct xdg_activation_token_v1_listener token_listener = {token_done_cb};

static void move_to(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  zwlr_virtual_pointer_v1_motion_absolute(virtual_pointer, now_ms(), x, y, w, h);
  zwlr_virtual_pointer_v1_frame(virtual_pointer);
  wl_display_roundtrip(display);
}

static void press(int down) {
  zwlr_virtual_pointer_v1_button(virtual_pointer, now_ms(), BTN_LEFT,
                                 down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(virtual_pointer);
  wl_display_roundtrip(display);
}

static void pause_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&ts, NULL);
}

static void command(char* line) {
  unsigned x, y, x2, y2, w, h;
  if (sscanf(line, "click %u %u %u %u", &x, &y, &w, &h) == 4) {
    move_to(x, y, w, h);
    press(1);
    press(0);
    puts("clicked");
  } else if (sscanf(line, "drag %u %u %u %u %u %u", &x, &y, &x2, &y2, &w, &h) == 6) {
    move_to(x, y, w, h);
    press(1);
    // The client answers the press by asking the compositor to move or resize; motion before that is
    // the client's own.
    pause_ms(300);
    for (int step = 1; step <= 10; ++step) {
      pause_ms(50);
      move_to(x + (int)(x2 - x) * step / 10, y + (int)(y2 - y) * step / 10, w, h);
    }
    // A compositor that waits for the client's new frame may pass over motion meanwhile: the pointer
    // rests at the end a while, as a hand does.
    for (int rest = 0; rest < 3; ++rest) {
      pause_ms(250);
      move_to(x2, y2, w, h);
    }
    press(0);
    puts("dragged");
  } else if (strncmp(line, "token", 5) == 0) {
    if (!click_serial) {
      puts("token -");
    } else {
      struct xdg_activation_token_v1* asked = xdg_activation_v1_get_activation_token(activation);
      token_done = 0;
      xdg_activation_token_v1_add_listener(asked, &token_listener, NULL);
      xdg_activation_token_v1_set_serial(asked, click_serial, seat);
      xdg_activation_token_v1_set_surface(asked, surface);
      xdg_activation_token_v1_commit(asked);
      while (!token_done && wl_display_dispatch(display) >= 0) {
      }
      xdg_activation_token_v1_destroy(asked);
      printf("token %s\n", token_done ? token : "-");
    }
  } else if (strncmp(line, "quit", 4) == 0) {
    exit(0);
  } else {
    printf("unknown %s", line);
  }
  fflush(stdout);
}

int main(void) {
  display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "no Wayland display\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!compositor || !shm || !seat || !wm_base || !activation || !pointer_manager) {
    fprintf(stderr, "the compositor lacks an interface the hand needs\n");
    return 1;
  }
  wl_seat_add_listener(seat, &seat_listener, NULL);
  virtual_pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointer_manager, seat);
  buffer = make_buffer();
  if (!buffer) return 1;
  surface = wl_compositor_create_surface(compositor);
  struct xdg_surface* xdg = xdg_wm_base_get_xdg_surface(wm_base, surface);
  xdg_surface_add_listener(xdg, &surface_listener, NULL);
  struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdg);
  xdg_toplevel_add_listener(toplevel, &toplevel_listener, NULL);
  xdg_toplevel_set_title(toplevel, "kelvo-e2e-hand");
  xdg_toplevel_set_app_id(toplevel, "kelvo-e2e-hand");
  wl_surface_commit(surface);
  while (!configured && wl_display_dispatch(display) >= 0) {
  }
  wl_display_roundtrip(display);
  puts("ready");
  fflush(stdout);

  char line[256];
  struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wl_display_get_fd(display), POLLIN, 0}};
  for (;;) {
    wl_display_dispatch_pending(display);
    wl_display_flush(display);
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) {
      if (wl_display_dispatch(display) < 0) return 1;
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      if (!fgets(line, sizeof line, stdin)) return 0;
      command(line);
    }
  }
}
