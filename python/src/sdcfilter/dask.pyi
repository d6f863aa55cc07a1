import os
from typing import Any, Dict, Iterable, List, Optional, Union

PathLike = Union[str, "os.PathLike[str]"]

def convert_one(path: str, relative: str, outdir: str, format: str = ...,
                encoding: str = ..., *, output: Optional[str] = ...) -> Dict[str, Any]: ...
def convert_many(paths: Iterable[PathLike], outdir: PathLike, format: str = ...,
                 client: Any = ..., encoding: str = ...) -> List[Dict[str, Any]]: ...
