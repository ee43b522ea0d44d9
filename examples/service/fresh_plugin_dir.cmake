# Makes the service's plugin directory TO afresh: removes it, with what an
# earlier run's update left in it, and copies the built plugins of FROM in.
file(REMOVE_RECURSE "${TO}")
file(MAKE_DIRECTORY "${TO}")
file(COPY "${FROM}/" DESTINATION "${TO}")
