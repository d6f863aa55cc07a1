import datetime
import os
from typing import Any, Callable, Dict, Iterator, List, Literal, Optional, Sequence, Tuple, Union, overload

import pandas

Value = Union[float, str, datetime.date, datetime.time, datetime.datetime]
PathLike = Union[str, "os.PathLike[str]"]
OnDamage = Literal["error", "warn"]

__version__: str

class Error(Exception):
    path: Optional[str]
    status: Optional[str]
    exit_status: Optional[int]
    def __init__(self, message: str, path: Optional[str] = ..., status: Optional[str] = ...,
                 exit_status: Optional[int] = ...) -> None: ...

class NotSdcError(Error): ...
class PasswordError(Error): ...
class NoDataError(Error): ...
class DamagedError(Error): ...
class DamagedWarning(UserWarning): ...
class TooLargeError(Error): ...

class Sheet:
    index: int
    name: str
    nrows: int
    ncols: int
    cell_count: int
    def cells(self) -> Iterator[Tuple[int, int, Value]]: ...
    def rows(self) -> List[List[Optional[Value]]]: ...
    def to_pandas(self, header: Optional[int] = ...) -> pandas.DataFrame: ...

class Workbook:
    path: str
    damaged: Optional[str]
    properties: Dict[str, Union[str, int, datetime.datetime]]
    user_fields: Dict[str, str]
    versions: List[Dict[str, Optional[Union[str, datetime.datetime]]]]
    sheets: List[Sheet]
    @property
    def closed(self) -> bool: ...
    def __getitem__(self, key: Union[int, str]) -> Sheet: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[Sheet]: ...
    def __contains__(self, name: object) -> bool: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Workbook": ...
    def __exit__(self, *exc: object) -> bool: ...

def open(path: PathLike, encoding: str = ..., max_cells: Optional[int] = ..., *, on_damage: OnDamage = ...) -> Workbook: ...

@overload
def read_sdc(path: PathLike, sheet_name: Union[int, str] = ..., header: Union[int, Sequence[int], None] = ...,
             names: Optional[Sequence[Any]] = ..., index_col: Union[int, Sequence[int], None] = ...,
             usecols: Union[str, Sequence[Any], Callable[[Any], bool], None] = ...,
             dtype: Any = ..., skiprows: Union[int, Sequence[int], Callable[[int], bool], None] = ...,
             nrows: Optional[int] = ..., na_values: Any = ..., keep_default_na: bool = ...,
             parse_dates: Any = ..., encoding: str = ..., max_cells: Optional[int] = ..., *, on_damage: OnDamage = ..., **kwargs: Any) -> pandas.DataFrame: ...
@overload
def read_sdc(path: PathLike, sheet_name: None, header: Union[int, Sequence[int], None] = ...,
             names: Optional[Sequence[Any]] = ..., index_col: Union[int, Sequence[int], None] = ...,
             usecols: Union[str, Sequence[Any], Callable[[Any], bool], None] = ...,
             dtype: Any = ..., skiprows: Union[int, Sequence[int], Callable[[int], bool], None] = ...,
             nrows: Optional[int] = ..., na_values: Any = ..., keep_default_na: bool = ...,
             parse_dates: Any = ..., encoding: str = ..., max_cells: Optional[int] = ..., *, on_damage: OnDamage = ..., **kwargs: Any) -> Dict[str, pandas.DataFrame]: ...
@overload
def read_sdc(path: PathLike, sheet_name: Sequence[Union[int, str]], header: Union[int, Sequence[int], None] = ...,
             names: Optional[Sequence[Any]] = ..., index_col: Union[int, Sequence[int], None] = ...,
             usecols: Union[str, Sequence[Any], Callable[[Any], bool], None] = ...,
             dtype: Any = ..., skiprows: Union[int, Sequence[int], Callable[[int], bool], None] = ...,
             nrows: Optional[int] = ..., na_values: Any = ..., keep_default_na: bool = ...,
             parse_dates: Any = ..., encoding: str = ..., max_cells: Optional[int] = ..., *, on_damage: OnDamage = ..., **kwargs: Any) -> Dict[Union[int, str], pandas.DataFrame]: ...

def convert(path: PathLike, out: PathLike, format: Optional[str] = ..., *,
            sheet: Union[int, str, None] = ..., encoding: str = ...,
            on_damage: OnDamage = ...) -> List[str]: ...

def formats() -> Dict[str, Tuple[str, bool, str]]: ...
