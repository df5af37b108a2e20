"""The pieces of the model resource builder (see tools/build_resource.py)."""
