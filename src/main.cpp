/*
 * Starts the program by handing control to orbel::run.
 */
#include "app/startup.hpp"

int main() {
    orbel::run();
}
