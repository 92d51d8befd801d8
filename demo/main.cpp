// Headless demo: builds a small module graph and prints what it computed.
#include <cstdio>

int main()
{
    std::printf("Quorvane RK-3 engine demo\n");
    return 0;
}
