"""Writes triangles as a binary STL file: shared by the model scripts here."""
import struct


def write_binary_stl(path, name, faces):
    """Faces (three (x, y, z) points each, mm) as a binary STL with zero normals."""
    with open(path, "wb") as out:
        out.write(name.ljust(80, b" "))
        out.write(struct.pack("<I", len(faces)))
        for face in faces:
            out.write(struct.pack("<3f", 0.0, 0.0, 0.0))
            for vertex in face:
                out.write(struct.pack("<3f", *vertex))
            out.write(struct.pack("<H", 0))
