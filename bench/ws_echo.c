/* A minimal WebSocket echo server on 127.0.0.1, the floor that the page socket's round trips
 * are measured against: the handshake, then every frame sent back as it came (unmasked).
 * Prints "PORT <n>" on its first line and serves until it is killed.
 *   usage: bench_ws_echo */
#define _GNU_SOURCE
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

struct conn {
  int fd;
  unsigned char in[1 << 16];
  size_t have, at;
};

static int fill(struct conn *c) {
  if (c->at > 0 && c->at == c->have) c->at = c->have = 0;
  if (c->have == sizeof c->in) {
    memmove(c->in, c->in + c->at, c->have - c->at);
    c->have -= c->at;
    c->at = 0;
  }
  ssize_t n = read(c->fd, c->in + c->have, sizeof c->in - c->have);
  if (n <= 0) return -1;
  c->have += (size_t)n;
  return 0;
}

static int take(struct conn *c, unsigned char *out, size_t n) {
  while (n > 0) {
    if (c->at == c->have && fill(c) < 0) return -1;
    size_t k = c->have - c->at < n ? c->have - c->at : n;
    memcpy(out, c->in + c->at, k);
    c->at += k;
    out += k;
    n -= k;
  }
  return 0;
}

static int put(int fd, const unsigned char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

static int handshake(struct conn *c) {
  char *end;
  for (;;) {
    c->in[c->have < sizeof c->in ? c->have : sizeof c->in - 1] = 0;
    if ((end = strstr((char *)c->in, "\r\n\r\n"))) break;
    if (c->have >= sizeof c->in - 1 || fill(c) < 0) return -1;
  }
  c->at = (size_t)(end + 4 - (char *)c->in);
  char *key = strcasestr((char *)c->in, "Sec-WebSocket-Key:");
  if (!key) return -1;
  key += strlen("Sec-WebSocket-Key:");
  while (*key == ' ') key++;
  size_t klen = strcspn(key, "\r\n ");
  char joined[128];
  if (klen > 64) return -1;
  snprintf(joined, sizeof joined, "%.*s258EAFA5-E914-47DA-95CA-C5AB0DC85B11", (int)klen, key);
  unsigned char sha[SHA_DIGEST_LENGTH];
  SHA1((unsigned char *)joined, strlen(joined), sha);
  unsigned char accept[64];
  EVP_EncodeBlock(accept, sha, SHA_DIGEST_LENGTH);
  char res[256];
  int n = snprintf(res, sizeof res,
                   "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Accept: %s\r\n\r\n", accept);
  return put(c->fd, (unsigned char *)res, (size_t)n);
}

static void *serve(void *arg) {
  struct conn *c = arg;
  unsigned char *payload = NULL, *out = NULL;
  size_t cap = 0;
  if (handshake(c) < 0) goto done;
  for (;;) {
    unsigned char h[2], ext[8], mask[4];
    if (take(c, h, 2) < 0) break;
    int op = h[0] & 0x0f;
    uint64_t len = h[1] & 0x7f;
    if (len == 126) {
      if (take(c, ext, 2) < 0) break;
      len = ((uint64_t)ext[0] << 8) | ext[1];
    } else if (len == 127) {
      if (take(c, ext, 8) < 0) break;
      len = 0;
      for (int i = 0; i < 8; i++) len = (len << 8) | ext[i];
    }
    int masked = h[1] & 0x80;
    if (masked && take(c, mask, 4) < 0) break;
    if (len + 14 > cap) {
      cap = (size_t)len + 14;
      payload = realloc(payload, cap);
      out = realloc(out, cap);
    }
    if (take(c, payload, (size_t)len) < 0) break;
    if (masked)
      for (uint64_t i = 0; i < len; i++) payload[i] ^= mask[i & 3];
    size_t o = 0;
    out[o++] = (unsigned char)(0x80 | (op == 9 ? 10 : op));
    if (len < 126) {
      out[o++] = (unsigned char)len;
    } else if (len < 65536) {
      out[o++] = 126;
      out[o++] = (unsigned char)(len >> 8);
      out[o++] = (unsigned char)len;
    } else {
      out[o++] = 127;
      for (int i = 7; i >= 0; i--) out[o++] = (unsigned char)(len >> (8 * i));
    }
    memcpy(out + o, payload, (size_t)len);
    if (put(c->fd, out, o + (size_t)len) < 0 || op == 8) break;
  }
done:
  close(c->fd);
  free(payload);
  free(out);
  free(c);
  return NULL;
}

int main(void) {
  signal(SIGPIPE, SIG_IGN);
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof a;
  if (bind(ls, (struct sockaddr *)&a, sizeof a) < 0 || listen(ls, 128) < 0 ||
      getsockname(ls, (struct sockaddr *)&a, &alen) < 0) {
    perror("bench_ws_echo");
    return 1;
  }
  printf("PORT %d\n", ntohs(a.sin_port));
  fflush(stdout);
  for (;;) {
    int fd = accept(ls, NULL, NULL);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct conn *c = calloc(1, sizeof *c);
    c->fd = fd;
    pthread_t t;
    if (pthread_create(&t, NULL, serve, c) == 0) pthread_detach(t);
    else {
      close(fd);
      free(c);
    }
  }
}
