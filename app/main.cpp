// quillbox: the student's desktop program.
#include "app/app_main.h"

int main(int argc, char** argv) { return pw::app::app_main(argc, argv); }
