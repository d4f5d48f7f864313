// The installer program. Its window and flow are built on top of libfetchkit later;
// for now it only reports that it exists.
#include <cstdio>

int main() {
  std::puts("setupfront: installer window not built yet");
  return 0;
}
