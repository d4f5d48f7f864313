/* The shared library's own translation unit. Its code lives in the core archive,
 * linked whole; nothing is defined here. */
typedef int fetchkit_library_main_unused;
