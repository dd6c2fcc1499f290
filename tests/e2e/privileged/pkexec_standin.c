/* A stand-in for pkexec in the tests of the administrator step: installed setuid root as
 * /usr/bin/pkexec in a mount namespace of the test's own, it does what pkexec does once an
 * administrator has answered its dialog, without asking anyone: the program (an absolute path)
 * runs as root with a minimal environment, standard input, output and error kept and every other
 * file descriptor closed. Written here because the real pkexec needs polkit's daemon and an
 * agent, which a test machine does not run.
 *
 * HALVERD_STANDIN_HOLD names a fifo: the stand-in first waits there for one byte, as pkexec
 * waits while its dialog is open; end of file means the dialog was dismissed (status 126, as
 * pkexec's). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] != '/') {
    fprintf(stderr, "pkexec stand-in: the program must be an absolute path\n");
    return 127;
  }
  const char* hold = getenv("HALVERD_STANDIN_HOLD");
  if (hold && *hold) {
    const int fifo = open(hold, O_RDONLY | O_CLOEXEC);
    char byte;
    if (fifo < 0 || read(fifo, &byte, 1) != 1) return 126;
    close(fifo);
  }
  char uid[32];
  snprintf(uid, sizeof uid, "PKEXEC_UID=%u", (unsigned)getuid());
  char* environment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                         "HOME=/root",
                         "USER=root",
                         "LOGNAME=root",
                         "SHELL=/bin/sh",
                         uid,
                         NULL};
  if (close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < 1024; ++fd) close(fd);
  }
  if (setgroups(0, NULL) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
    perror("pkexec stand-in: cannot become root (is it installed setuid root?)");
    return 127;
  }
  execve(argv[1], argv + 1, environment);
  perror("pkexec stand-in");
  return 127;
}
