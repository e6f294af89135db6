// Process entry: hands control to the application loop, which loads the main interface file.
#include "Application.h"

int main(int argc, char** argv)
{
    return platform::applicationMain(argc, argv);
}
