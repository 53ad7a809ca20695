/* The floor the library's STFTP transfers are measured against: a plain C lock-step client over
 * the same framing (2-byte length, TFTP packet), with blocking reads and writes, TCP_NODELAY,
 * one DATA frame out or in and one 6-byte ACK frame the other way, then a wait for the server's
 * close as the library makes. No time-outs, no checks beyond what keeps it from running away:
 * a bench reference, not a client.
 *
 * Usage: kq_stftp_lockstep recv|send HOST BLOCK_SIZE BYTES REPETITIONS
 * Prints one line per repetition: the milliseconds of that transfer. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int readAll(int fd, uint8_t* into, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = recv(fd, into + done, count - done, 0);
    if (got <= 0) return -1;
    done += (size_t)got;
  }
  return 0;
}

static int writeAll(int fd, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t sent = send(fd, bytes + done, count - done, MSG_NOSIGNAL);
    if (sent <= 0) return -1;
    done += (size_t)sent;
  }
  return 0;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int transfer(int sending, const char* host, size_t blockSize, uint8_t* file, size_t size) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(57007);
  if (inet_pton(AF_INET, host, &to.sin_addr) != 1 || connect(fd, (struct sockaddr*)&to, sizeof to) != 0) {
    close(fd);
    return -1;
  }
  const uint8_t request[13] = {0, 11, 0, (uint8_t)(sending ? 2 : 1), 'b', 0, 'o', 'c', 't', 'e', 't', 0, 0};
  uint8_t ack[6] = {0, 4, 0, 4, 0, 0};
  uint8_t* frame = malloc(6 + blockSize);
  int rc = frame == NULL || writeAll(fd, request, sizeof request) != 0 ? -1 : 0;
  size_t at = 0;
  for (uint16_t block = 1; rc == 0; ++block) {
    if (sending) {
      if (at == 0 && block == 1 && readAll(fd, ack, 6) != 0) rc = -1; /* the WRQ's ACK, once */
      size_t n = size - at < blockSize ? size - at : blockSize;
      frame[0] = (uint8_t)((n + 4) >> 8);
      frame[1] = (uint8_t)(n + 4);
      frame[2] = 0;
      frame[3] = 3;
      frame[4] = (uint8_t)(block >> 8);
      frame[5] = (uint8_t)block;
      memcpy(frame + 6, file + at, n);
      if (rc != 0 || writeAll(fd, frame, 6 + n) != 0 || readAll(fd, ack, 6) != 0) rc = -1;
      at += n;
      if (n < blockSize) break;
    } else {
      if (readAll(fd, frame, 2) != 0) {
        rc = -1;
        break;
      }
      size_t length = (size_t)frame[0] << 8 | frame[1];
      if (length < 4 || length > 4 + blockSize || readAll(fd, frame + 2, length) != 0) {
        rc = -1;
        break;
      }
      size_t n = length - 4;
      if (n > size - at) n = size - at;
      memcpy(file + at, frame + 6, n);
      at += n;
      ack[4] = (uint8_t)(block >> 8);
      ack[5] = (uint8_t)block;
      ack[0] = 0;
      ack[1] = 4;
      ack[2] = 0;
      ack[3] = 4;
      if (writeAll(fd, ack, 6) != 0) rc = -1;
      if (length - 4 < blockSize) break;
    }
  }
  /* The library waits for the controller's close; so does this client. */
  while (rc == 0 && recv(fd, frame, 2, 0) > 0) {
  }
  free(frame);
  close(fd);
  return rc == 0 && at == size ? 0 : -1;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s recv|send HOST BLOCK_SIZE BYTES REPETITIONS\n", argv[0]);
    return 2;
  }
  const int sending = strcmp(argv[1], "send") == 0;
  const size_t blockSize = strtoul(argv[3], NULL, 10);
  const size_t size = strtoul(argv[4], NULL, 10);
  const int repetitions = atoi(argv[5]);
  uint8_t* file = malloc(size ? size : 1);
  if (file == NULL || blockSize == 0 || blockSize > 0xFFFF - 4) return 2;
  for (size_t i = 0; i < size; ++i) file[i] = (uint8_t)(i * 131);
  for (int r = 0; r < repetitions; ++r) {
    const double start = now();
    if (transfer(sending, argv[2], blockSize, file, size) != 0) {
      fprintf(stderr, "%s: transfer %d failed\n", argv[0], r);
      return 1;
    }
    printf("%.3f\n", now() - start);
    fflush(stdout);
  }
  free(file);
  return 0;
}
