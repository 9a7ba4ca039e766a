// The GLX entry points OpenCV's OpenGL interop names, for a program without
// OpenGL: no function, no display, no context. OpenCV reaches them only
// when asked to share buffers with OpenGL, which this program never does.
extern "C" {
void *glXGetProcAddressARB(const unsigned char *) {
    return nullptr;
}
void *glXGetCurrentDisplay() {
    return nullptr;
}
void *glXGetCurrentContext() {
    return nullptr;
}
}
