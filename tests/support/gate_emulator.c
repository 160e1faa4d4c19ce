/* Gate-port emulator, preloaded (LD_PRELOAD) into the program under test.
 *
 * Pseudo-terminals have no modem lines, so they are emulated at the system-call boundary: opening
 * ZELVORA_EMU_DEVICE hands the program the slave side of a fresh pty (so termios calls work), and
 * the modem ioctls on that descriptor are answered from emulated lines:
 *   TIOCMGET, TIOCMBIS, TIOCMBIC, TIOCMSET  DTR/RTS written by the program, CTS/DSR set by the test
 *   TIOCMIWAIT   waits until a line in the mask changes after the call began (as the kernel does);
 *                returns EINTR on a signal, EIO when unplugged
 *   TIOCGICOUNT  edge counters of CTS and DSR
 *   TIOCGSERIAL, TIOCSSERIAL   only after "serial 1": the port's flags, kept; else they reach the
 *                pty, which has none (ENOTTY), as a driver without them
 * Opening raises DTR and RTS, as a tty does. Every other call passes through. Nothing is emulated
 * unless ZELVORA_EMU_DEVICE is set. With ZELVORA_EMU_UNPLUGGED=1 the device starts unplugged (an
 * adapter plugged in after the program started: "replug").
 *
 * Control socket: a Unix stream socket at ZELVORA_EMU_SOCKET ("%p" in it becomes the pid), any
 * number of clients, each served in turn on its own thread, one text command per line, one reply
 * line per command ("ok ..." or "err ...").
 *   at T cts=V dsr=V   wait until CLOCK_MONOTONIC reaches T (ns; sleeps, then spins for the last
 *                      stretch), then change the named lines together; a line that really changes
 *                      counts one edge. Reply "ok A", A the clock read as the change was made.
 *                      Commands are run in order, so several "at" lines written at once give
 *                      edges exactly spaced.
 *   set cts=V dsr=V    the same, at once
 *   get                "ok dtr=D rts=R cts=C dsr=S opens=N open=F": lines, successful opens so
 *                      far, descriptors open now
 *   unplug             descriptors go dead (ioctls fail with EIO, waits end with EIO), opens fail
 *                      with ENOENT
 *   replug             opens succeed again; the dead descriptors stay dead, as with real hardware
 *   at T cts=V dsr=V cts=V ...   tokens are applied in order under one lock, so a whole pulse
 *                      ("dsr=1 dsr=0") happens between two readings, as for a reader woken late
 *   support miwait=B icount=B gap=N   whether TIOCMIWAIT / TIOCGICOUNT exist (else ENOTTY); with
 *                      gap, TIOCMIWAIT sleeps N ns before copying the counters, as a caller
 *                      preempted just before its wait would (edges then are not waited for)
 *   hold gap|intr      the next TIOCMIWAIT parks at that point until "release": gap, before it
 *                      copies the counters (a caller preempted there; signals meanwhile are spent,
 *                      as they are before a real system call); intr, after a signal ended its
 *                      wait, before it returns EINTR
 *   parked gap|intr    waits (up to 5 s) until a call is parked there; "ok" or "err"
 *   release gap|intr   lets the parked call go on; also drops a hold not yet reached
 *   stats              "ok edges=E reads=R merged_reads=M merged_edges=N both_lines=B
 *                      first_read=F read_edges=S waiting=W": edges so far; the waiting thread's
 *                      counter readings (the thread that last called TIOCMIWAIT), those that
 *                      found more than one new edge and the edges they found, those that found
 *                      both lines changed; F the clock at the first counter reading by any
 *                      thread after the last edge (0: none yet); S the edges the waiting
 *                      thread has read; W the calls waiting now (past their gap)
 *   serial B [PATH]    B: whether TIOCGSERIAL / TIOCSSERIAL are emulated (flags start at 0);
 *                      PATH: a file into which a TIOCSSERIAL that sets ASYNC_LOW_LATENCY writes
 *                      "1", as ftdi_sio sets its latency timer (a fake sysfs latency_timer)
 *   ping               "ok"
 * The emulator timestamps nothing the program sees: the test knows when it scheduled each edge.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define MAX_FDS 4096
#define MAX_WAITERS 16

struct emu_fd {
  int active;
  unsigned generation;
  int master;
};

static struct {
  int enabled;
  char device[512];
  char socket_path[108];
  pthread_mutex_t lock;
  int dtr, rts, cts, dsr;
  int cts_count, dsr_count;
  int unplugged;
  unsigned generation;
  int miwait, icount;
  int serial, serial_flags;
  char latency_file[512];
  int64_t gap_ns;
  int opens;
  /* Parking points of TIOCMIWAIT (hold / parked / release). */
  pthread_cond_t parked_cond;
  int hold_gap, hold_intr;
  int parked_gap, parked_intr;
  /* Readings of the counters (stats). */
  pid_t waiter_tid;
  struct {
    pid_t tid;
    int cts, dsr;
  } readers[8]; /* what each reading thread last read */
  unsigned next_reader;
  long reads, merged_reads, merged_edges, both_lines;
  int waiting;
  int64_t last_edge_at, first_read_at;
  struct emu_fd fds[MAX_FDS];
  int waiters[MAX_WAITERS];
} emu = {.lock = PTHREAD_MUTEX_INITIALIZER,
         .parked_cond = PTHREAD_COND_INITIALIZER,
         .miwait = 1,
         .icount = 1};

static int (*real_open)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static int (*real_close)(int);
static int (*real_ioctl)(int, unsigned long, ...);

static void resolve(void) {
  if (!real_open) real_open = dlsym(RTLD_NEXT, "open");
  if (!real_openat) real_openat = dlsym(RTLD_NEXT, "openat");
  if (!real_close) real_close = dlsym(RTLD_NEXT, "close");
  if (!real_ioctl) real_ioctl = dlsym(RTLD_NEXT, "ioctl");
}

static int64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* Caller holds the lock. */
static void notify_waiters(void) {
  uint64_t one = 1;
  for (int i = 0; i < MAX_WAITERS; ++i)
    if (emu.waiters[i] > 0 && write(emu.waiters[i], &one, sizeof one) < 0) {
    }
}

static int is_emulated(int fd) {
  return emu.enabled && fd >= 0 && fd < MAX_FDS && emu.fds[fd].active;
}

static int open_emulated(int flags) {
  pthread_mutex_lock(&emu.lock);
  if (emu.unplugged) {
    pthread_mutex_unlock(&emu.lock);
    errno = ENOENT;
    return -1;
  }
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    int err = errno;
    if (master >= 0) real_close(master);
    pthread_mutex_unlock(&emu.lock);
    errno = err;
    return -1;
  }
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) {
    real_close(master);
    pthread_mutex_unlock(&emu.lock);
    errno = EIO;
    return -1;
  }
  int fd = real_open(name, (flags & ~O_CREAT) | O_NOCTTY);
  if (fd < 0 || fd >= MAX_FDS) {
    int err = fd < 0 ? errno : EMFILE;
    if (fd >= 0) real_close(fd);
    real_close(master);
    pthread_mutex_unlock(&emu.lock);
    errno = err;
    return -1;
  }
  emu.fds[fd].active = 1;
  emu.fds[fd].generation = emu.generation;
  emu.fds[fd].master = master;
  emu.opens++;
  /* A tty raises DTR and RTS when it is opened. */
  emu.dtr = emu.rts = 1;
  pthread_mutex_unlock(&emu.lock);
  return fd;
}

static int matches(int dirfd, const char* path) {
  (void)dirfd;
  return emu.enabled && path && strcmp(path, emu.device) == 0;
}

static mode_t mode_arg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
}

int open(const char* path, int flags, ...) {
  resolve();
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (matches(AT_FDCWD, path)) return open_emulated(flags);
  return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  resolve();
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (matches(AT_FDCWD, path)) return open_emulated(flags);
  return real_open(path, flags | O_LARGEFILE, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  resolve();
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (matches(dirfd, path)) return open_emulated(flags);
  return real_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  resolve();
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (matches(dirfd, path)) return open_emulated(flags);
  return real_openat(dirfd, path, flags | O_LARGEFILE, mode);
}

/* The fortified entry points, used by callers built with _FORTIFY_SOURCE. */
int __open_2(const char* path, int flags) {
  return open(path, flags);
}
int __open64_2(const char* path, int flags) {
  return open64(path, flags);
}
int __openat_2(int dirfd, const char* path, int flags) {
  return openat(dirfd, path, flags);
}
int __openat64_2(int dirfd, const char* path, int flags) {
  return openat64(dirfd, path, flags);
}

int close(int fd) {
  resolve();
  if (is_emulated(fd)) {
    pthread_mutex_lock(&emu.lock);
    emu.fds[fd].active = 0;
    real_close(emu.fds[fd].master);
    pthread_mutex_unlock(&emu.lock);
  }
  return real_close(fd);
}

static int fail(int err) {
  errno = err;
  return -1;
}

/* Caller holds the lock. Parks at a point held by the test until it is released (or 5 s pass,
   so that a test that failed half-way cannot hang the program). Signals do not end the park. */
static void park(int* hold, int* parked) {
  if (!*hold) return;
  *hold = 0;
  *parked = 1;
  pthread_cond_broadcast(&emu.parked_cond);
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 5;
  while (*parked) {
    if (pthread_cond_timedwait(&emu.parked_cond, &emu.lock, &until) == ETIMEDOUT) break;
  }
  *parked = 0;
}

/* TIOCMIWAIT: wait for a change, after the call began, of a line in the mask. */
static int wait_lines(int fd, unsigned long mask) {
  /* The counters are copied as the call begins, as the kernel does; changes from then on are
     caught even before this waiter is registered. */
  pthread_mutex_lock(&emu.lock);
  emu.waiter_tid = gettid();
  park(&emu.hold_gap, &emu.parked_gap);
  int64_t gap = emu.gap_ns;
  pthread_mutex_unlock(&emu.lock);
  if (gap > 0) {
    /* Stands for a caller preempted just before its wait began. */
    struct timespec ts = {.tv_sec = gap / 1000000000, .tv_nsec = gap % 1000000000};
    if (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, NULL) == EINTR) return fail(EINTR);
  }
  pthread_mutex_lock(&emu.lock);
  int cts0 = emu.cts_count, dsr0 = emu.dsr_count;
  pthread_mutex_unlock(&emu.lock);
  int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (efd < 0) return -1;
  pthread_mutex_lock(&emu.lock);
  int slot = -1;
  for (int i = 0; i < MAX_WAITERS && slot < 0; ++i)
    if (emu.waiters[i] <= 0) slot = i;
  if (slot < 0) {
    pthread_mutex_unlock(&emu.lock);
    real_close(efd);
    return fail(EBUSY);
  }
  emu.waiters[slot] = efd;
  emu.waiting++;
  int result = 0, err = 0;
  for (;;) {
    if (emu.unplugged || emu.fds[fd].generation != emu.generation) {
      result = -1, err = EIO;
      break;
    }
    if (((mask & TIOCM_CTS) && emu.cts_count != cts0) ||
        ((mask & TIOCM_DSR) && emu.dsr_count != dsr0))
      break;
    pthread_mutex_unlock(&emu.lock);
    struct pollfd p = {.fd = efd, .events = POLLIN};
    int r = poll(&p, 1, -1);
    int perr = errno;
    uint64_t drained;
    if (read(efd, &drained, sizeof drained) < 0) {
    }
    pthread_mutex_lock(&emu.lock);
    if (r < 0 && perr == EINTR) {
      park(&emu.hold_intr, &emu.parked_intr);
      result = -1, err = EINTR;
      break;
    }
  }
  emu.waiters[slot] = 0;
  emu.waiting--;
  pthread_mutex_unlock(&emu.lock);
  real_close(efd);
  return result < 0 ? fail(err) : 0;
}

static int modem_ioctl(int fd, unsigned long request, void* arg) {
  if (request == TIOCMIWAIT) {
    if (!emu.miwait) return fail(ENOTTY);
    return wait_lines(fd, (unsigned long)arg);
  }
  pthread_mutex_lock(&emu.lock);
  int result = 0, err = 0;
  if (emu.unplugged || emu.fds[fd].generation != emu.generation) {
    result = -1, err = EIO;
  } else if (request == TIOCMGET) {
    *(int*)arg = (emu.dtr ? TIOCM_DTR : 0) | (emu.rts ? TIOCM_RTS : 0) | (emu.cts ? TIOCM_CTS : 0) |
                 (emu.dsr ? TIOCM_DSR : 0);
  } else if (request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET) {
    int bits = *(const int*)arg;
    if (request == TIOCMSET) {
      emu.dtr = (bits & TIOCM_DTR) != 0;
      emu.rts = (bits & TIOCM_RTS) != 0;
    } else {
      int on = request == TIOCMBIS;
      if (bits & TIOCM_DTR) emu.dtr = on;
      if (bits & TIOCM_RTS) emu.rts = on;
    }
  } else if (request == TIOCGICOUNT) {
    if (!emu.icount) {
      result = -1, err = ENOTTY;
    } else {
      struct serial_icounter_struct* ic = arg;
      memset(ic, 0, sizeof *ic);
      ic->cts = emu.cts_count;
      ic->dsr = emu.dsr_count;
      if (emu.first_read_at == 0 && emu.last_edge_at != 0) emu.first_read_at = now_ns();
      pid_t tid = gettid();
      int r = 0;
      while (r < 8 && emu.readers[r].tid != tid) ++r;
      if (r == 8) { /* a new reader, in the place of the oldest other one */
        do r = emu.next_reader++ % 8;
        while (emu.readers[r].tid == emu.waiter_tid && emu.waiter_tid != 0);
        emu.readers[r].tid = tid;
        emu.readers[r].cts = emu.readers[r].dsr = 0;
      }
      if (tid == emu.waiter_tid) {
        int cts = emu.cts_count - emu.readers[r].cts, dsr = emu.dsr_count - emu.readers[r].dsr;
        emu.reads++;
        if (cts + dsr > 1) emu.merged_reads++, emu.merged_edges += cts + dsr;
        if (cts > 0 && dsr > 0) emu.both_lines++;
      }
      emu.readers[r].cts = emu.cts_count;
      emu.readers[r].dsr = emu.dsr_count;
    }
  } else if ((request == TIOCGSERIAL || request == TIOCSSERIAL) && emu.serial) {
    struct serial_struct* ss = arg;
    if (request == TIOCGSERIAL) {
      memset(ss, 0, sizeof *ss);
      ss->type = PORT_16550A;
      ss->flags = emu.serial_flags;
      ss->baud_base = 115200;
    } else {
      int low = (ss->flags & ASYNC_LOW_LATENCY) && !(emu.serial_flags & ASYNC_LOW_LATENCY);
      emu.serial_flags = ss->flags;
      if (low && emu.latency_file[0]) {
        int f = real_open(emu.latency_file, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        if (f >= 0) {
          if (write(f, "1\n", 2) < 0) {
          }
          real_close(f);
        }
      }
    }
  } else {
    result = 1; /* not ours */
  }
  pthread_mutex_unlock(&emu.lock);
  return result < 0 ? fail(err) : result;
}

int ioctl(int fd, unsigned long request, ...) {
  resolve();
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (is_emulated(fd)) {
    int r = modem_ioctl(fd, request, arg);
    if (r <= 0) return r;
    pthread_mutex_lock(&emu.lock);
    int dead = emu.unplugged || emu.fds[fd].generation != emu.generation;
    pthread_mutex_unlock(&emu.lock);
    if (dead) return fail(EIO);
  }
  return real_ioctl(fd, request, arg);
}

/* ---- control socket ---- */

static void wait_until(int64_t t) {
  /* Sleep to just short of the deadline, then spin: sleeping alone would be late by the
     scheduler's wake-up time. */
  const int64_t spin = 300000;
  if (t - now_ns() > spin) {
    int64_t wake = t - spin;
    struct timespec ts = {.tv_sec = wake / 1000000000, .tv_nsec = wake % 1000000000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) == EINTR) {
    }
  }
  while (now_ns() < t) {
  }
}

static int apply_lines(char* args, char* reply, size_t size) {
  /* Each token is one change, applied in the order written. */
  int lines[16], levels[16], n = 0;
  char* save = NULL;
  for (char* tok = strtok_r(args, " \t", &save); tok; tok = strtok_r(NULL, " \t", &save)) {
    if (n == 16) return snprintf(reply, size, "err too many changes\n");
    if (strncmp(tok, "cts=", 4) == 0)
      lines[n] = 0;
    else if (strncmp(tok, "dsr=", 4) == 0)
      lines[n] = 1;
    else
      return snprintf(reply, size, "err unknown line %s\n", tok);
    levels[n++] = atoi(tok + 4) != 0;
  }
  pthread_mutex_lock(&emu.lock);
  int64_t applied = now_ns();
  int changed = 0;
  for (int i = 0; i < n; ++i) {
    int* level = lines[i] == 0 ? &emu.cts : &emu.dsr;
    int* count = lines[i] == 0 ? &emu.cts_count : &emu.dsr_count;
    if (levels[i] != *level) *level = levels[i], ++*count, changed = 1;
  }
  if (changed) emu.last_edge_at = applied, emu.first_read_at = 0;
  notify_waiters();
  pthread_mutex_unlock(&emu.lock);
  return snprintf(reply, size, "ok %lld\n", (long long)applied);
}

/* Caller holds the lock. */
static int* park_point(const char* name, int parked) {
  if (name && strcmp(name, "gap") == 0) return parked ? &emu.parked_gap : &emu.hold_gap;
  if (name && strcmp(name, "intr") == 0) return parked ? &emu.parked_intr : &emu.hold_intr;
  return NULL;
}

static void hold_command(const char* verb, char* rest, char* reply, size_t size) {
  char* save = NULL;
  const char* name = strtok_r(rest, " \t", &save);
  pthread_mutex_lock(&emu.lock);
  int* hold = park_point(name, 0);
  int* parked = park_point(name, 1);
  if (!hold) {
    snprintf(reply, size, "err unknown point\n");
  } else if (strcmp(verb, "hold") == 0) {
    *hold = 1;
    snprintf(reply, size, "ok\n");
  } else if (strcmp(verb, "release") == 0) {
    *hold = 0;
    *parked = 0;
    pthread_cond_broadcast(&emu.parked_cond);
    snprintf(reply, size, "ok\n");
  } else {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 5;
    while (!*parked) {
      if (pthread_cond_timedwait(&emu.parked_cond, &emu.lock, &until) == ETIMEDOUT) break;
    }
    snprintf(reply, size, *parked ? "ok\n" : "err not parked\n");
  }
  pthread_mutex_unlock(&emu.lock);
}

/* Caller holds the lock. */
static int read_edges(pid_t tid) {
  for (int r = 0; r < 8; ++r)
    if (emu.readers[r].tid == tid && tid != 0) return emu.readers[r].cts + emu.readers[r].dsr;
  return 0;
}

static void command(char* line, char* reply, size_t size) {
  char* rest = line;
  char* verb = strsep(&rest, " \t");
  if (!rest) rest = line + strlen(line);
  if (strcmp(verb, "at") == 0) {
    char* t = strsep(&rest, " \t");
    if (!rest) rest = t + strlen(t);
    wait_until(strtoll(t, NULL, 10));
    apply_lines(rest, reply, size);
  } else if (strcmp(verb, "set") == 0) {
    apply_lines(rest, reply, size);
  } else if (strcmp(verb, "get") == 0) {
    pthread_mutex_lock(&emu.lock);
    int open_fds = 0;
    for (int i = 0; i < MAX_FDS; ++i) open_fds += emu.fds[i].active;
    snprintf(reply, size, "ok dtr=%d rts=%d cts=%d dsr=%d opens=%d open=%d\n", emu.dtr, emu.rts,
             emu.cts, emu.dsr, emu.opens, open_fds);
    pthread_mutex_unlock(&emu.lock);
  } else if (strcmp(verb, "unplug") == 0) {
    pthread_mutex_lock(&emu.lock);
    emu.unplugged = 1;
    emu.generation++;
    emu.dtr = emu.rts = 0;
    notify_waiters();
    pthread_mutex_unlock(&emu.lock);
    snprintf(reply, size, "ok\n");
  } else if (strcmp(verb, "replug") == 0) {
    pthread_mutex_lock(&emu.lock);
    emu.unplugged = 0;
    pthread_mutex_unlock(&emu.lock);
    snprintf(reply, size, "ok\n");
  } else if (strcmp(verb, "support") == 0) {
    pthread_mutex_lock(&emu.lock);
    char* save = NULL;
    for (char* tok = strtok_r(rest, " \t", &save); tok; tok = strtok_r(NULL, " \t", &save)) {
      if (strncmp(tok, "miwait=", 7) == 0) emu.miwait = atoi(tok + 7) != 0;
      if (strncmp(tok, "icount=", 7) == 0) emu.icount = atoi(tok + 7) != 0;
      if (strncmp(tok, "gap=", 4) == 0) emu.gap_ns = strtoll(tok + 4, NULL, 10);
    }
    pthread_mutex_unlock(&emu.lock);
    snprintf(reply, size, "ok\n");
  } else if (strcmp(verb, "hold") == 0 || strcmp(verb, "parked") == 0 ||
             strcmp(verb, "release") == 0) {
    hold_command(verb, rest, reply, size);
  } else if (strcmp(verb, "stats") == 0) {
    pthread_mutex_lock(&emu.lock);
    snprintf(reply, size,
             "ok edges=%d reads=%ld merged_reads=%ld merged_edges=%ld both_lines=%ld "
             "first_read=%lld read_edges=%d waiting=%d\n",
             emu.cts_count + emu.dsr_count, emu.reads, emu.merged_reads, emu.merged_edges,
             emu.both_lines, (long long)emu.first_read_at, read_edges(emu.waiter_tid), emu.waiting);
    pthread_mutex_unlock(&emu.lock);
  } else if (strcmp(verb, "serial") == 0) {
    char* save = NULL;
    const char* on = strtok_r(rest, " \t", &save);
    const char* path = strtok_r(NULL, " \t", &save);
    pthread_mutex_lock(&emu.lock);
    emu.serial = on && atoi(on) != 0;
    emu.serial_flags = 0;
    snprintf(emu.latency_file, sizeof emu.latency_file, "%s", path ? path : "");
    pthread_mutex_unlock(&emu.lock);
    snprintf(reply, size, "ok\n");
  } else if (strcmp(verb, "ping") == 0) {
    snprintf(reply, size, "ok\n");
  } else {
    snprintf(reply, size, "err unknown command %s\n", verb);
  }
}

static void serve(int client) {
  char buf[4096];
  size_t used = 0;
  for (;;) {
    char* nl;
    while ((nl = memchr(buf, '\n', used)) != NULL) {
      *nl = '\0';
      char reply[256];
      command(buf, reply, sizeof reply);
      if (send(client, reply, strlen(reply), MSG_NOSIGNAL) < 0) return;
      size_t consumed = (size_t)(nl - buf) + 1;
      memmove(buf, nl + 1, used - consumed);
      used -= consumed;
    }
    if (used == sizeof buf) return;
    ssize_t n = read(client, buf + used, sizeof buf - used);
    if (n <= 0) return;
    used += (size_t)n;
  }
}

static void* client_thread(void* arg) {
  int client = (int)(intptr_t)arg;
  /* An edge is stamped and made visible under the lock; a thread preempted in between would
     show the edge late and make the program under test look slow. A real-time priority, where
     the system allows it, keeps the two together. */
  struct sched_param param = {.sched_priority = 20};
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  serve(client);
  real_close(client);
  return NULL;
}

static void* control_thread(void* arg) {
  int listener = (int)(intptr_t)arg;
  for (;;) {
    int client = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      return NULL;
    }
    /* Each client is served on its own thread: one may be waiting for a timed edge while
       another reads the lines. */
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&thread, &attr, client_thread, (void*)(intptr_t)client) != 0)
      real_close(client);
    pthread_attr_destroy(&attr);
  }
}

static void remove_socket(void) {
  unlink(emu.socket_path);
}

__attribute__((constructor)) static void emu_init(void) {
  resolve();
  const char* device = getenv("ZELVORA_EMU_DEVICE");
  const char* socket_path = getenv("ZELVORA_EMU_SOCKET");
  if (!device || !*device || !socket_path || !*socket_path) return;
  snprintf(emu.device, sizeof emu.device, "%s", device);
  /* "%p" becomes the pid, so that test processes started side by side do not collide. */
  char path[sizeof emu.socket_path];
  const char* p = strstr(socket_path, "%p");
  if (p)
    snprintf(path, sizeof path, "%.*s%d%s", (int)(p - socket_path), socket_path, (int)getpid(),
             p + 2);
  else
    snprintf(path, sizeof path, "%s", socket_path);
  memcpy(emu.socket_path, path, sizeof path);
  const char* unplugged = getenv("ZELVORA_EMU_UNPLUGGED");
  emu.unplugged = unplugged && strcmp(unplugged, "1") == 0;

  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", emu.socket_path);
  unlink(emu.socket_path);
  if (listener < 0 || bind(listener, (struct sockaddr*)&addr, sizeof addr) != 0 ||
      listen(listener, 4) != 0) {
    fprintf(stderr, "gate emulator: cannot listen on %s: %s\n", emu.socket_path, strerror(errno));
    return;
  }
  /* Listening before main() runs, so a client in the same process connects at once. */
  atexit(remove_socket);
  emu.enabled = 1;
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  /* The program's own signal handlers are not the control thread's business. */
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_create(&thread, &attr, control_thread, (void*)(intptr_t)listener);
  pthread_sigmask(SIG_SETMASK, &old, NULL);
  pthread_attr_destroy(&attr);
}
