/* kelbench_curl url: one small FTP transaction through curl's library as
 * kelbench ftp-small does it through ours (connect, login, store 1 KiB,
 * quit), timed the same way and printed as "seconds=<s>". */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <curl/curl.h>

struct source {
  char data[1024];
  size_t at;
};

static size_t give(char *to, size_t size, size_t count, void *user) {
  struct source *s = user;
  size_t n = size * count, left = sizeof s->data - s->at;
  if (n > left) n = left;
  memcpy(to, s->data + s->at, n);
  s->at += n;
  return n;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
  struct source s;
  size_t i;
  if (argc != 2) {
    fprintf(stderr, "usage: kelbench_curl ftp://user:pass@host:port/name\n");
    return 2;
  }
  for (i = 0; i < sizeof s.data; i++) s.data[i] = (char)('a' + i % 26);
  s.at = 0;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  double t0 = now();
  CURL *c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, argv[1]);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, give);
  curl_easy_setopt(c, CURLOPT_READDATA, &s);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, (curl_off_t)sizeof s.data);
  CURLcode r = curl_easy_perform(c);
  curl_easy_cleanup(c); /* QUIT and close */
  double t1 = now();
  curl_global_cleanup();
  if (r != CURLE_OK) {
    fprintf(stderr, "kelbench_curl: %s\n", curl_easy_strerror(r));
    return 1;
  }
  printf("seconds=%.6f bytes=%zu\n", t1 - t0, sizeof s.data);
  return 0;
}
